#include "tests/transfer/TransferFakes.h"

namespace VelaTest {

using namespace Tarn::Protocol::IT;

namespace {

// Room for the largest reply of the update program.
constexpr uint32_t kModelFrameSize = 1024;

} // namespace

CUpdateProgramModel::CUpdateProgramModel(Tarn::Port::CPortBase* port, SStateLog& log)
    : CITBase(port, kVersion), m_port(port), m_log(log), m_frame(kModelFrameSize) {
    m_port->Register(this);
}

CUpdateProgramModel::~CUpdateProgramModel() {
    m_port->Unregister(this);
}

void CUpdateProgramModel::SendInfo() {
    CRpyInfo info(this);
    info.tables[0].count = infoCount;
    info.tables[0].entries[0].address = flashAddress;
    info.tables[0].entries[0].blockSize = eraseBlockSize;
    SendFrame(info);
}

void CUpdateProgramModel::OnQryInfo(const CQryInfo&) {
    if (Answers(CQryInfo::kId)) {
        SendInfo();
    }
}

void CUpdateProgramModel::OnReqErase(const CReqErase& message) {
    erased.push_back(message.block);
    if (Answers(CReqErase::kId)) {
        Acknowledge<CAckErase>(eraseResult);
    }
}

void CUpdateProgramModel::OnReqXfrBegin(const CReqXfrBegin& message) {
    beginAddress = message.address;
    beginLength = message.length;
    if (Answers(CReqXfrBegin::kId)) {
        Acknowledge<CAckXfrBegin>(beginResult);
    }
}

void CUpdateProgramModel::OnReqXfrData(const CReqXfrData& message) {
    blockLengths.push_back(message.length);
    data.insert(data.end(), message.data, message.data + message.length);
    if (Answers(CReqXfrData::kId)) {
        Acknowledge<CAckXfrData>(dataResult);
    }
}

void CUpdateProgramModel::OnReqXfrEnd(const CReqXfrEnd& message) {
    checksum = message.checksum;
    if (Answers(CReqXfrEnd::kId)) {
        Acknowledge<CAckXfrEnd>(endResult);
    }
}

bool CUpdateProgramModel::Answers(uint32_t id) {
    m_log.Note();
    requests.push_back(id);
    return silentOn.count(id) == 0;
}

void CUpdateProgramModel::SendFrame(Tarn::Port::CMsgBase& message) {
    CBitStream stream;
    stream.Attach(m_frame.data(), kModelFrameSize * kBitsPerByte);
    message.Write(stream);
    Send(stream);
}

} // namespace VelaTest
