// The instrument's side of the display protocol.
#pragma once

#include "instrument/ReplyChannel.h"
#include "instrument/RequestGate.h"
#include "protocol/ui/UIBase.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Instrument {

// What one display was given while the tool had the displays, in the order it came.
struct SDisplayRecord {
    std::vector<std::string> texts;
    std::vector<int> progress;
};

// The displays as the tool left them: whether it holds them now, and what each was given.
struct SDisplays {
    bool takenOver = false;
    std::array<SDisplayRecord, Tarn::Protocol::UI::kMaxDisplays> records;
};

// Answers the display query with the instrument's display list, lets the tool take the
// displays over and hand them back, and records the texts and progress values the tool sends to
// an offered display while it holds them (others are ignored, as they get no reply, and so are
// texts and values whose spare bytes are not 0 or whose progress flag does not suit the display).
// Replies sent by the tool are ignored. The owner registers it while the running program lists the
// protocol; a disconnect gives the displays back. Thread: the thread that drives the link. Errors:
// none.
class CDisplayServer : public Tarn::Protocol::UI::CUIBase {
public:
    static constexpr uint32_t kDone = 0;
    static constexpr uint32_t kRefused = 1;

    // The first count entries of displays are offered; a count above kMaxDisplays offers them all.
    CDisplayServer(Tarn::Port::CPortBase& port, IRequestGate& gate, CReplyChannel& channel,
                   uint32_t count,
                   const std::array<Tarn::Protocol::UI::DisplayInfo,
                                    Tarn::Protocol::UI::kMaxDisplays>& displays);
    ~CDisplayServer();

    const SDisplays& Displays() const { return m_displays; }

    // Handles the request when the gate admits it.
    void OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) override;
    void OnDisconnect() override;

    void OnReqProgress(const Tarn::Protocol::UI::CReqProgress& message) override;
    void OnReqText(const Tarn::Protocol::UI::CReqText& message) override;
    void OnQryInfo(const Tarn::Protocol::UI::CQryInfo& message) override;
    void OnReqEnd(const Tarn::Protocol::UI::CReqEnd& message) override;
    void OnReqBegin(const Tarn::Protocol::UI::CReqBegin& message) override;
    void OnRpyInfo(const Tarn::Protocol::UI::CRpyInfo& message) override;
    void OnAckEnd(const Tarn::Protocol::UI::CAckEnd& message) override;
    void OnAckBegin(const Tarn::Protocol::UI::CAckBegin& message) override;

private:
    // The record of a display the tool may write to now, or null.
    SDisplayRecord* Writable(uint8_t display);

    Tarn::Port::CPortBase& m_port;
    IRequestGate& m_gate;
    CReplyChannel& m_channel;
    uint32_t m_count;
    std::array<Tarn::Protocol::UI::DisplayInfo, Tarn::Protocol::UI::kMaxDisplays> m_list;
    SDisplays m_displays;
};

} // namespace Instrument
