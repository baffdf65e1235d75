// The window, the owner, and the instrument's update program and display as the transfer client
// meets them.
#pragma once

#include "port/PortBase.h"
#include "protocol/Progress.h"
#include "protocol/it/ITBase.h"
#include "protocol/it/ITFinish.h"
#include "protocol/ui/UIBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace VelaTest {

// The states a client was seen in, noted at each of its calls out and at each request it sent.
struct SStateLog {
    void Note() {
        if (state) {
            seen.insert(state());
        }
    }

    std::function<int()> state;
    std::set<int> seen;
};

// The main window: keeps every progress value and text. The client has no business with the
// version line, the status line or the button.
class CRecordingProgress : public IProgress {
public:
    explicit CRecordingProgress(SStateLog& log) : m_log(log) {}

    void SetProgress(int percent) override {
        m_log.Note();
        percents.push_back(percent);
    }
    void ShowMessage(const wxString& text) override {
        m_log.Note();
        messages.push_back(text);
    }
    void SetStatus(const wxString&) override { ADD_FAILURE() << "SetStatus"; }
    void SetOsText(const wxString&) override { ADD_FAILURE() << "SetOsText"; }
    void EnableUpdate(bool) override { ADD_FAILURE() << "EnableUpdate"; }

    std::vector<int> percents;
    std::vector<wxString> messages;

private:
    SStateLog& m_log;
};

// The update engine: keeps every end of transfer it hears of.
class CRecordingOwner : public IITFinish {
public:
    explicit CRecordingOwner(SStateLog& log) : m_log(log) {}

    void ITProtocolFinished(bool ok) override {
        m_log.Note();
        finished.push_back(ok);
    }
    void BootCode(uint32_t) override { ADD_FAILURE() << "BootCode"; }
    void GetTargetInfo(int32_t&, uint16_t&, uint16_t&) override {
        ADD_FAILURE() << "GetTargetInfo";
    }

    std::vector<bool> finished;

private:
    SStateLog& m_log;
};

// A model of one of the instrument's programs on the device end of a link: registered while it
// lives, it notes every request it gets and leaves those it is told to unanswered.
template <class TProtocol> class CDeviceModel : public TProtocol {
public:
    template <class... TArgs>
    CDeviceModel(Tarn::Port::CPortBase* port, SStateLog& log, TArgs... args)
        : TProtocol(port, args...), m_port(port), m_log(log) {
        m_port->Register(this);
    }
    ~CDeviceModel() { m_port->Unregister(this); }

    // The ids of the requests left without a reply.
    std::set<uint32_t> silentOn;
    // Every request's id, in order.
    std::vector<uint32_t> requests;

protected:
    // Notes the request; false when it is to stay unanswered.
    bool Answers(uint32_t id) {
        m_log.Note();
        requests.push_back(id);
        return silentOn.count(id) == 0;
    }
    void SendFrame(Tarn::Port::CMsgBase& message) {
        CBitStream stream;
        stream.Attach(m_frame, sizeof(m_frame) * kBitsPerByte);
        message.Write(stream);
        this->Send(stream);
    }

private:
    Tarn::Port::CPortBase* m_port;
    SStateLog& m_log;
    // Room for the largest reply.
    uint8_t m_frame[1024];
};

// The instrument's update program on the device end of a link: answers each request as told and
// keeps what it got. A request it is told not to answer gets no reply at all.
class CUpdateProgramModel : public CDeviceModel<Tarn::Protocol::IT::CITBase> {
public:
    CUpdateProgramModel(Tarn::Port::CPortBase* port, SStateLog& log)
        : CDeviceModel(port, log, kVersion) {}

    // The reply to CQryInfo: one entry in table 0 unless told otherwise.
    uint16_t infoCount = 1;
    uint32_t flashAddress = 0x8000;
    uint32_t eraseBlockSize = 1024;
    // The results of the acknowledgements.
    uint16_t eraseResult = 0;
    uint16_t beginResult = 0;
    uint16_t dataResult = 0;
    uint16_t endResult = 0;
    // Sends a reply unasked.
    void SendInfo();
    template <class TAck> void Acknowledge(uint16_t result) {
        TAck ack(this);
        ack.result = result;
        SendFrame(ack);
    }

    // What arrived: the erased blocks, the data block lengths and bytes, and the transfer's
    // address, length and checksum.
    std::vector<uint32_t> erased;
    std::vector<uint32_t> blockLengths;
    std::vector<uint8_t> data;
    uint32_t beginAddress = 0;
    uint32_t beginLength = 0;
    uint16_t checksum = 0;

    void OnReqUpdRefChecksum(const Tarn::Protocol::IT::CReqUpdRefChecksum&) override {}
    void OnReqChecksum(const Tarn::Protocol::IT::CReqChecksum&) override {}
    void OnReqMemWrite(const Tarn::Protocol::IT::CReqMemWrite&) override {}
    void OnReqMemDump(const Tarn::Protocol::IT::CReqMemDump&) override {}
    void OnReqReset(const Tarn::Protocol::IT::CReqReset&) override {}
    void OnReqErase(const Tarn::Protocol::IT::CReqErase& message) override;
    void OnReqXfrEnd(const Tarn::Protocol::IT::CReqXfrEnd& message) override;
    void OnReqXfrData(const Tarn::Protocol::IT::CReqXfrData& message) override;
    void OnReqXfrBegin(const Tarn::Protocol::IT::CReqXfrBegin& message) override;
    void OnQryInfo(const Tarn::Protocol::IT::CQryInfo& message) override;
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum&) override {}
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Tarn::Protocol::IT::CAckReset&) override {}
    void OnAckErase(const Tarn::Protocol::IT::CAckErase&) override {}
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd&) override {}
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData&) override {}
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin&) override {}
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo&) override {}
};

// The instrument's display on the device end of a link: offers the displays it is given, answers
// the begin and the end as told, and keeps the texts and values shown.
class CDisplayModel : public CDeviceModel<Tarn::Protocol::UI::CUIBase> {
public:
    CDisplayModel(Tarn::Port::CPortBase* port, SStateLog& log) : CDeviceModel(port, log) {}

    std::vector<Tarn::Protocol::UI::DisplayInfo> displays;
    uint32_t infoResult = 0;
    // Sends the reply to the display query unasked.
    void SendInfo();
    uint32_t beginResult = 0;
    uint32_t endResult = 0;
    // The texts and the progress values shown.
    std::vector<std::string> texts;
    std::vector<int> values;

    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress& message) override;
    void OnReqText(const Tarn::Protocol::UI::CReqText& message) override;
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo& message) override;
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd& message) override;
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin& message) override;
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo&) override {}
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd&) override {}
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin&) override {}
};

} // namespace VelaTest
