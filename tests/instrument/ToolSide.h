// The tool's end of the link, built by hand for the instrument's tests: one protocol per
// protocol number that sends requests on the host end and records what comes back.
#pragma once

#include "port/PortBase.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VelaTest {

// An acknowledgement as received: its message id and result.
struct SAck {
    // Tells which kind of request was answered, so one list can hold acknowledgements of several
    // kinds.
    uint32_t id;
    uint32_t result;

    // Lets tests compare whole lists of acknowledgements, which checks number, order and results
    // in one step.
    bool operator==(const SAck& other) const { return id == other.id && result == other.result; }
};

// Writes the message into a frame of its own and hands it to the protocol's port.
void SendFrom(Tarn::Port::CMsgBase& message, Tarn::Port::CProtocolBase& from);

// Sends control requests; records the replies, the connects and disconnects ("connect",
// "disconnect") and the port errors.
class CToolControl : public Tarn::Protocol::Ctrl::CCtrlBase {
public:
    // The port is kept by reference and must outlive this object, which unregisters from it at the
    // end.
    explicit CToolControl(Tarn::Port::CPortBase& port);
    ~CToolControl();

    // Sends and returns at once. The reply is found in versions after the link has delivered both
    // the request and the answer.
    void QueryVersion();
    void QueryProtocols();
    void QueryVersionSpec(int mode);
    // Has no reply to record. The effect shows in events, once the instrument has completed the
    // reboot and connected again.
    void Reboot(int mode);

    // Plugging in and coming back after a reboot both add an entry, so the list tells the
    // connection's history in order.
    void OnConnect() override { events.push_back("connect"); }
    void OnDisconnect() override { events.push_back("disconnect"); }
    // Keeps the code alone, which is what the fault tests compare.
    void OnError(const Tarn::Port::SPortError& error) override { errors.push_back(error.code); }

    // Requests go from this end to the instrument, so the handlers for incoming ones do nothing.
    void OnReqSetSerial(const Tarn::Protocol::Ctrl::CReqSetSerial*) override {}
    void OnQryVersionSpec(const Tarn::Protocol::Ctrl::CQryVersionSpec*) override {}
    void OnReqBoot(const Tarn::Protocol::Ctrl::CReqBoot*) override {}
    void OnReqReboot(const Tarn::Protocol::Ctrl::CReqReboot*) override {}
    void OnQryProtocol(const Tarn::Protocol::Ctrl::CQryProtocol*) override {}
    void OnQryVersion(const Tarn::Protocol::Ctrl::CQryVersion*) override {}
    // Ignored as well, so an acknowledgement of this kind leaves no trace in the lists below.
    void OnAckSetSerial(const Tarn::Protocol::Ctrl::CAckSetSerial*) override {}
    // Stores a copy, so the test can read the message after the handler has returned.
    void OnRpyVersionSpec(const Tarn::Protocol::Ctrl::CRpyVersionSpec* message) override {
        versionSpecs.push_back(*message);
    }
    void OnRpyProtocol(const Tarn::Protocol::Ctrl::CRpyProtocol* message) override {
        protocols.push_back(*message);
    }
    void OnRpyVersion(const Tarn::Protocol::Ctrl::CRpyVersion* message) override {
        versions.push_back(*message);
    }

    // Replies are added in order of arrival and not cleared here, so a test that queries twice
    // finds both.
    std::vector<Tarn::Protocol::Ctrl::CRpyVersion> versions;
    std::vector<Tarn::Protocol::Ctrl::CRpyProtocol> protocols;
    std::vector<Tarn::Protocol::Ctrl::CRpyVersionSpec> versionSpecs;
    std::vector<std::string> events;
    std::vector<int> errors;

private:
    // Needed again in the destructor, to unregister.
    Tarn::Port::CPortBase& m_port;
};

// Sends image-transfer requests; records the info replies and the acknowledgements.
class CToolTransfer : public Tarn::Protocol::IT::CITBase {
public:
    explicit CToolTransfer(Tarn::Port::CPortBase& port);
    ~CToolTransfer();

    void QueryInfo();
    // memory and reserved default to the values the instrument accepts; the refusal tests pass
    // others. The block is a number counted from 0, not an address.
    void Erase(uint32_t block, uint16_t memory = 0, uint16_t reserved = 0);
    // The address is absolute, as the info reply gives it, and the length is the total of all data
    // blocks that follow.
    void Begin(uint32_t address, uint32_t length, uint16_t memory = 0, uint16_t reserved = 0);
    // Carries no position: the instrument places each block directly after the one before, so the
    // order of the calls matters.
    void Data(const uint8_t* bytes, uint32_t length);
    // Expects the sum of all bytes sent since Begin, cut to 16 bits.
    void End(uint16_t checksum);

    void OnReqUpdRefChecksum(const Tarn::Protocol::IT::CReqUpdRefChecksum&) override {}
    void OnReqChecksum(const Tarn::Protocol::IT::CReqChecksum&) override {}
    void OnReqMemWrite(const Tarn::Protocol::IT::CReqMemWrite&) override {}
    void OnReqMemDump(const Tarn::Protocol::IT::CReqMemDump&) override {}
    void OnReqReset(const Tarn::Protocol::IT::CReqReset&) override {}
    void OnReqErase(const Tarn::Protocol::IT::CReqErase&) override {}
    void OnReqXfrEnd(const Tarn::Protocol::IT::CReqXfrEnd&) override {}
    void OnReqXfrData(const Tarn::Protocol::IT::CReqXfrData&) override {}
    void OnReqXfrBegin(const Tarn::Protocol::IT::CReqXfrBegin&) override {}
    void OnQryInfo(const Tarn::Protocol::IT::CQryInfo&) override {}
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum& m) override { Ack(m); }
    // This reply and the memory write and dump acknowledgements below are not recorded; a test
    // that relies on them would have to store them here first.
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Tarn::Protocol::IT::CAckReset& m) override { Ack(m); }
    void OnAckErase(const Tarn::Protocol::IT::CAckErase& m) override { Ack(m); }
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd& m) override { Ack(m); }
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData& m) override { Ack(m); }
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin& m) override { Ack(m); }
    // Kept as a whole, because the address and the erase block size in it decide how an image is
    // sent.
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo& message) override {
        infos.push_back(message);
    }

    std::vector<Tarn::Protocol::IT::CRpyInfo> infos;
    // Holds the different kinds together in order of arrival; ResultsOf in the fixture picks out
    // one kind.
    std::vector<SAck> acks;

private:
    // Works on the base class that the acknowledgements share, so one method serves them all, and
    // the message's own id keeps them apart.
    void Ack(const Tarn::Protocol::IT::CAckBase& ack) {
        acks.push_back(SAck{ack.GetMessageId(), ack.result});
    }

    Tarn::Port::CPortBase& m_port;
};

// Sends display requests; records the info replies and the acknowledgements.
class CToolDisplay : public Tarn::Protocol::UI::CUIBase {
public:
    explicit CToolDisplay(Tarn::Port::CPortBase& port);
    ~CToolDisplay();

    void QueryInfo();
    // Takes over the displays. Text and progress sent before the instrument has handled this are
    // not recorded.
    void Begin();
    // Gives the displays back; what is sent afterwards is ignored again.
    void End();
    // spare goes into the bytes that the tool always sends as 0.
    void Text(uint8_t display, const char* text, uint8_t spare = 0);
    // flag has no default because the right value depends on the display: in the display tests,
    // display 0 needs it set and display 1 needs it clear.
    void Progress(uint8_t display, uint8_t value, uint8_t flag, uint8_t spare = 0);

    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress&) override {}
    void OnReqText(const Tarn::Protocol::UI::CReqText&) override {}
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo&) override {}
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd&) override {}
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin&) override {}
    // Also stores replies that report a failure, so a test has to check the result before using
    // the entries.
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo& message) override {
        infos.push_back(message);
    }
    // Begin and end are the two display requests whose acknowledgements are recorded; text and
    // progress add nothing to acks.
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd& message) override {
        acks.push_back(SAck{message.kId, message.result});
    }
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin& message) override {
        acks.push_back(SAck{message.kId, message.result});
    }

    std::vector<Tarn::Protocol::UI::CRpyInfo> infos;
    std::vector<SAck> acks;

private:
    Tarn::Port::CPortBase& m_port;
};

} // namespace VelaTest
