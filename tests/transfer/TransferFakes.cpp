/*
 * Plays the instrument's side of an update, keeping what the client sends and answering with the
 * results a test has set. Handlers store a message's fields before asking Answers whether to
 * reply, so a silenced request is still seen while the client is left waiting. Both SendInfo
 * methods stand apart from their handlers so that a test can send the reply late or twice.
 */
#include "tests/transfer/TransferFakes.h"

#include <algorithm>

namespace VelaTest {

namespace IT = Tarn::Protocol::IT;
namespace UI = Tarn::Protocol::UI;
using namespace IT;

// Only the first entry is filled whatever `infoCount` says, so a test can announce 0 or 17
// entries.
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

void CDisplayModel::OnQryInfo(const UI::CQryInfo&) {
    if (Answers(UI::CQryInfo::kId)) {
        SendInfo();
    }
}

void CDisplayModel::SendInfo() {
    UI::CRpyInfo info(this);
    info.result = infoResult;
    info.count = static_cast<uint32_t>(displays.size());
    // std::copy does not check the room in `entries`, so `displays` must fit into it. An empty
    // list copies nothing and goes out with a count of 0.
    std::copy(displays.begin(), displays.end(), info.entries);
    SendFrame(info);
}

void CDisplayModel::OnReqBegin(const UI::CReqBegin&) {
    if (Answers(UI::CReqBegin::kId)) {
        UI::CAckBegin ack(this);
        ack.result = beginResult;
        SendFrame(ack);
    }
}

void CDisplayModel::OnReqEnd(const UI::CReqEnd&) {
    if (Answers(UI::CReqEnd::kId)) {
        UI::CAckEnd ack(this);
        ack.result = endResult;
        SendFrame(ack);
    }
}

void CDisplayModel::OnReqText(const UI::CReqText& message) {
    // A text gets no acknowledgement, so the result is dropped; the call is still needed to enter
    // the request in `requests`.
    Answers(UI::CReqText::kId);
    texts.push_back(message.text);
}

void CDisplayModel::OnReqProgress(const UI::CReqProgress& message) {
    Answers(UI::CReqProgress::kId);
    values.push_back(message.value);
}

} // namespace VelaTest
