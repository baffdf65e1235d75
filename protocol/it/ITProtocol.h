// The host side of the image transfer: erases the instrument's flash and writes one image into it.
#pragma once

#include "port/TimeoutHandler.h"
#include "protocol/Progress.h"
#include "protocol/it/ITBase.h"
#include "protocol/it/ITFinish.h"
#include "protocol/ui/UIFinish.h"

#include <cstdint>
#include <memory>

namespace Holm::Protocol::UI {
class CUIProtocol;
} // namespace Holm::Protocol::UI

// The image-transfer client. Asks the instrument in update mode where the image goes and how
// large its erase blocks are, erases as many blocks as the image needs, sends the image in blocks
// as large as one frame allows and closes the transfer with the byte sum of the image. One
// request is outstanding at a time, each under the reply time-out; the next request goes out from
// the handler of the previous reply. Progress and status texts go to IProgress; with the display,
// texts and progress values also go to the instrument's display through a display client that
// this client owns. The display is a courtesy: when it breaks, the transfer goes on without it.
//
// Errors: a port error (except in Done), a time-out, a refused request, an unusable reply or an
// event in the wrong state shows its text, moves to Failed for good and tells the owner
// ITProtocolFinished(false), once. Success tells it ITProtocolFinished(true), once. Nothing
// follows a failure's text, and once the image is acknowledged (Done) stray replies and port
// errors change nothing. No frame is larger than Tarn::Port::kMaxFrameSize, whatever the port
// announces: the data blocks are capped to fit.
//
// Thread: the GUI thread only. Replies and port errors come from the port's event handlers, the
// time-out from the timer, the display's calls from the display client's handlers; the owner's
// calls are made from inside them.
class CITProtocol : public Tarn::Protocol::IT::CITBase,
                    public Holm::Protocol::UI::IUIFinish,
                    public Holm::Port::CTimeoutHandler {
public:
    // The numbers show in the texts that report an unexpected event.
    enum EState : int {
        Created = 0,
        Done = 1,
        Failed = 2,
        StartingDisplay = 3,
        DataProgressShown = 4,
        EraseTextShown = 5,
        EraseStart = 6,
        EraseProgressShown = 7,
        ReceiveTextShown = 8,
        WaitInfo = 9,
        WaitErase = 11,
        WaitBegin = 12,
        WaitData = 14,
        WaitEnd = 15,
    };

    // Whether frames of frameSize bytes hold every request the client sends, the display's texts
    // included when the display is used; a smaller frame would be written past the buffer's end
    // or refused by the instrument.
    static bool FitsEveryRequest(const Tarn::Port::CPortBase& port, uint32_t frameSize,
                                 bool useDisplay);
    // The text that refuses an instrument whose frames are too small.
    static wxString FrameTooSmallText(uint32_t frameSize);

    // Every request is built in the frameSize bytes at frameBuffer, the port's largest frame; the
    // data blocks are sized from it. Nothing is owned but the block buffer. The owner registers
    // the client on the port right after construction.
    CITProtocol(Tarn::Port::CPortBase* port, IITFinish* owner, IProgress* progress,
                uint8_t* frameBuffer, uint32_t frameSize, bool useDisplay);
    // Unregisters from the port, destroys the display client and stops the time-out.
    ~CITProtocol() override;

    // Starts the transfer of the length bytes at data, which stay unchanged while the client
    // lives. Called once. Always true: an empty image, or a frame too short for the requests,
    // fails at once with its text.
    bool StartImage(const uint8_t* data, uint32_t length);
    // The owner has given the transfer up: from now on nothing is sent or shown, the owner is
    // not called, and the time-outs (the display's too) are stopped. Safe from inside any call
    // the client makes.
    void Abandon();
    int GetState() const { return m_state; }

    void OnError(const Tarn::Port::SPortError& error) override;

    // The instrument's requests are not served here.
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
    // Replies to requests this client never sends change nothing, not even the time-out.
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum&) override {}
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump&) override {}
    // A reset this client never asks for: the time-out stays armed for the awaited reply.
    void OnAckReset(const Tarn::Protocol::IT::CAckReset&) override {}
    void OnAckErase(const Tarn::Protocol::IT::CAckErase& message) override;
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd& message) override;
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData& message) override;
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin& message) override;
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo& message) override;

    // The display client's reports. The failed flags change nothing: a display that cannot be
    // begun, or refuses texts, leaves the transfer as it is.
    void UIBeginFinished(bool failed) override;
    void UIEndFinished(bool failed) override;
    void OnInfoRecevied(bool failed, unsigned count,
                        const Tarn::Protocol::UI::DisplayInfo* displays) override;
    // From then on nothing more goes to the display; a transfer waiting for it goes on.
    void OnUIBroken() override;

    void OnTimeout() override;

protected:
    // Blocks the GUI thread for the given time: the instrument needs a moment after its last
    // erase before it takes the transfer.
    virtual void Pause(long milliseconds);

private:
    void StartDisplay();
    void AfterUIBegin();
    // The display sends no reply to texts and progress values: the transfer goes on at once.
    void AfterUIText();
    void AfterUIProgress();
    void EndDisplay();
    // The transfer waits for the display: to begin, or to end once the image is in.
    bool AwaitsDisplay() const;
    void QueryTargetInfo();
    void StartErasing();
    void EraseFirstBlock();
    void EraseNextBlock();
    void SendErase();
    void ShowEraseProgress();
    void AfterErasing();
    void BeginTransfer();
    void AfterDataAcknowledged();
    void SendNextBlock();
    void SendBlock();
    void SendEnd();
    void FinishTransfer();

    // True when the reply is the awaited one, with the time-out stopped. Otherwise fails with the
    // text (taking the state number), unless the transfer is over (Done or Failed).
    bool Awaits(EState awaited, const char* unexpectedFormat);
    // Writes the request into the frame buffer, enters next, sends it and arms the time-out.
    void SendRequest(Tarn::Port::CMsgBase& request, EState next);
    // Shows the text, enters Failed and tells the owner; nothing once Failed.
    void Fail(const wxString& text);
    // Fail with a text that takes the state number.
    void FailUnexpected(const char* format);
    // The owner hears of the end of the transfer once, whatever follows.
    void TellOwner(bool ok);

    Tarn::Port::CPortBase* m_port;
    IITFinish* m_owner;
    IProgress* m_progress;
    EState m_state = Created;
    std::unique_ptr<Holm::Protocol::UI::CUIProtocol> m_display;
    bool m_useDisplay;
    bool m_textDisplay = false;
    bool m_ownerTold = false;
    uint8_t* m_frameBuffer;
    uint32_t m_frameSize;
    uint32_t m_blockSize;
    std::unique_ptr<uint8_t[]> m_blockBuffer;
    const uint8_t* m_imageData = nullptr;
    uint32_t m_imageLength = 0;
    uint32_t m_imageOffset = 0;
    uint32_t m_imageRemaining = 0;
    uint16_t m_imageChecksum = 0;
    uint32_t m_flashAddress = 0;
    uint32_t m_eraseBlocks = 0;
    uint32_t m_eraseIndex = 0;
};
