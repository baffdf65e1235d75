// The instrument's side of the image-transfer protocol.
#pragma once

#include "instrument/Flash.h"
#include "instrument/ReplyChannel.h"
#include "instrument/RequestGate.h"
#include "protocol/it/ITBase.h"

#include <cstdint>
#include <optional>

namespace Instrument {

// Where in flash the last transfer that was closed with a matching checksum lies.
struct SReceivedImage {
    uint32_t address;
    uint32_t length;
};

// Answers the update parameters (the flash address and erase block size), erases blocks by
// index and takes one transfer at a time into the flash: begin announces address and length,
// data blocks follow without gaps and never past the announced length, end closes the transfer
// when every announced byte came and its byte sum matches. Every request is acknowledged, with
// result kDone or kRefused; a refused request changes nothing. The other requests and every reply
// are ignored. The owner registers it while the running program lists the protocol; a disconnect
// abandons an open transfer. Thread: the thread that drives the link. Errors: none.
class CTransferServer : public Tarn::Protocol::IT::CITBase {
public:
    static constexpr uint16_t kDone = 0;
    static constexpr uint16_t kRefused = 1;

    CTransferServer(Tarn::Port::CPortBase& port, IRequestGate& gate, CReplyChannel& channel,
                    CFlash& flash);
    ~CTransferServer();

    // The last image closed with a matching checksum since the last begin; none otherwise.
    const std::optional<SReceivedImage>& Received() const { return m_received; }

    // Handles the request when the gate admits it.
    void OnMessage(CBitStream& stream, const Tarn::Port::SMsgHeader* header) override;
    void OnDisconnect() override;

    void OnQryInfo(const Tarn::Protocol::IT::CQryInfo& message) override;
    void OnReqErase(const Tarn::Protocol::IT::CReqErase& message) override;
    void OnReqXfrBegin(const Tarn::Protocol::IT::CReqXfrBegin& message) override;
    void OnReqXfrData(const Tarn::Protocol::IT::CReqXfrData& message) override;
    void OnReqXfrEnd(const Tarn::Protocol::IT::CReqXfrEnd& message) override;
    void OnReqUpdRefChecksum(const Tarn::Protocol::IT::CReqUpdRefChecksum& message) override;
    void OnReqChecksum(const Tarn::Protocol::IT::CReqChecksum& message) override;
    void OnReqMemWrite(const Tarn::Protocol::IT::CReqMemWrite& message) override;
    void OnReqMemDump(const Tarn::Protocol::IT::CReqMemDump& message) override;
    void OnReqReset(const Tarn::Protocol::IT::CReqReset& message) override;
    void OnAckUpdRefChecksum(const Tarn::Protocol::IT::CAckUpdRefChecksum& message) override;
    void OnRpyChecksum(const Tarn::Protocol::IT::CRpyChecksum& message) override;
    void OnAckMemWrite(const Tarn::Protocol::IT::CAckMemWrite& message) override;
    void OnAckMemDump(const Tarn::Protocol::IT::CAckMemDump& message) override;
    void OnAckReset(const Tarn::Protocol::IT::CAckReset& message) override;
    void OnAckErase(const Tarn::Protocol::IT::CAckErase& message) override;
    void OnAckXfrEnd(const Tarn::Protocol::IT::CAckXfrEnd& message) override;
    void OnAckXfrData(const Tarn::Protocol::IT::CAckXfrData& message) override;
    void OnAckXfrBegin(const Tarn::Protocol::IT::CAckXfrBegin& message) override;
    void OnRpyInfo(const Tarn::Protocol::IT::CRpyInfo& message) override;

private:
    enum class EState {
        Idle,      // no transfer open
        Receiving, // begun, taking data blocks
    };

    bool CanErase(const Tarn::Protocol::IT::CReqErase& message) const;
    bool CanBegin(const Tarn::Protocol::IT::CReqXfrBegin& message) const;
    bool CanTake(const Tarn::Protocol::IT::CReqXfrData& message) const;
    bool CanClose(const Tarn::Protocol::IT::CReqXfrEnd& message) const;
    // The acknowledgement's result: the instrument's own verdict, unless a fault overrides it.
    uint16_t Verdict(bool accepted) const;
    void Acknowledge(Tarn::Protocol::IT::CAckBase& ack, uint16_t result);

    Tarn::Port::CPortBase& m_port;
    IRequestGate& m_gate;
    CReplyChannel& m_channel;
    CFlash& m_flash;
    EState m_state = EState::Idle;
    SReceivedImage m_open{}; // the transfer being received
    uint32_t m_taken = 0;    // its bytes received so far
    uint16_t m_sum = 0;      // their byte sum
    std::optional<SReceivedImage> m_received;
};

} // namespace Instrument
