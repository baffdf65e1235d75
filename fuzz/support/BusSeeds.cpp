/*
 * Turns each recorded connection into seeds by decoding both directions back into records and
 * walking them in the order they moved. AddConnectionSeeds feeds the pieces to one CRecordStream
 * per direction and passes each whole record to a CScriptMaker, whose Host opens a step and whose
 * Device adds the answer to one. A call has to be handled before its answer, because the answer is
 * matched by the tag the call left behind. String descriptors gather in a set shared by the
 * connections, so equal ones give a single seed.
 */
#include "fuzz/support/BusSeeds.h"

#include "fuzz/support/BusScript.h"
#include "fuzz/support/Transfers.h"
#include "platform/bus/BusConfig.h"
#include "platform/bus/BusRecord.h"

#include <map>
#include <set>
#include <stdexcept>

namespace Fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;
using VirtualBus::EBusSide;
using VirtualBus::EDecodeError;
using VirtualBus::ERecordType;
using VirtualBus::SRecord;

// A seed of the device fuzzer no longer than this: the start of an update, its queries and first
// data blocks, keeps each run of it short.
constexpr std::size_t kDeviceSeedBound = 256 * 1024;
// The largest size that the script's u16 answer field can hold.
constexpr std::size_t kMaxAnswer = 0xFFFF;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kStringType = 3;
constexpr std::size_t kSetupSize = 8;

// Splits one direction's bytes into records; throws on bytes that break the bus's rules.
class CRecordStream {
public:
    explicit CRecordStream(EBusSide receiver) : side(receiver) {}

    // Pieces follow the socket calls, not the records, so a record may span several of them. Bytes
    // already decoded stay in front of at.
    void Add(const Bytes& piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); }
    // The next whole record, with its bytes on the wire; false when more bytes are needed.
    bool Next(SRecord& record, Bytes& wire) {
        EDecodeError error = EDecodeError::None;
        const std::size_t size =
            VirtualBus::DecodeRecord(side, bytes.data() + at, bytes.size() - at, record, error);
        if (error != EDecodeError::None) {
            throw std::runtime_error("the recorded bus traffic breaks the bus's rules");
        }
        // Zero means the record is still incomplete; at stays put, so the next call decodes again
        // from the same start once more bytes are added.
        if (size == 0) {
            return false;
        }
        wire.assign(bytes.begin() + at, bytes.begin() + at + size);
        at += size;
        return true;
    }

private:
    EBusSide side;
    Bytes bytes;
    std::size_t at = 0;
};

Bytes Encoded(SRecord record) {
    Bytes wire(VirtualBus::kMaxRecordBytes);
    wire.resize(VirtualBus::EncodeRecord(record, wire.data(), wire.size()));
    return wire;
}

// In a USB setup packet byte 1 is the request and byte 3 the high half of wValue, which holds the
// descriptor type. The size is tested first, so the data is read only when all eight bytes are
// there.
bool IsStringDescriptorRequest(const SRecord& ioctl) {
    return ioctl.code == VirtualBus::kIoctlControlTransfer && ioctl.size == kSetupSize &&
           ioctl.data[1] == kGetDescriptor && ioctl.data[3] == kStringType;
}

// Turns one connection's traffic into a script of the host's calls. The host's tags become the
// ones a replayed connection gives (1, 2, ... in the order of the calls); an answer to an open or
// an I/O control goes with the call it answers, everything else with the latest call.
class CScriptMaker {
public:
    void Host(const SRecord& record) {
        SBusStep step;
        switch (record.type) {
        case ERecordType::Open:
            step.call = EBusCall::Open;
            break;
        case ERecordType::Ioctl:
            step.call = EBusCall::Ioctl;
            step.code = record.code;
            step.size = record.capacity;
            step.input.assign(record.data, record.data + record.size);
            if (IsStringDescriptorRequest(record)) {
                descriptorTags.insert(record.tag);
            }
            break;
        case ERecordType::Read:
        case ERecordType::Write:
            step.call = record.type == ERecordType::Read ? EBusCall::Read : EBusCall::Write;
            // A Read carries the room it offers, a Write the length of its data; the written bytes
            // themselves do not enter the step.
            step.size = record.type == ERecordType::Read ? record.capacity : record.size;
            (record.type == ERecordType::Read ? reading : writing) = record.tag;
            break;
        default:
            // A cancel is told apart by its tag: the latest Write's tag makes it a CancelWrite,
            // any other a CancelRead.
            step.call = record.tag == writing ? EBusCall::CancelWrite : EBusCall::CancelRead;
            break;
        }
        if (record.type == ERecordType::Ioctl || record.type == ERecordType::Read ||
            record.type == ERecordType::Write) {
            // Only these three calls use up a replay tag. If the host tagged an Ioctl 17 and then
            // a Read 18, they become 1 and 2, even with an Open or a cancel in between.
            replayTags[record.tag] = ++lastReplayTag;
            // Taken before the push, the size is the index this step is about to get.
            stepOfTag[record.tag] = steps.size();
        }
        steps.push_back(step);
    }
    // Takes the record by value because its tag is rewritten before encoding. An answer whose tag
    // no call used makes at() throw, which ends the whole conversion.
    void Device(SRecord record) {
        if (steps.empty()) {
            throw std::runtime_error("the device spoke first");
        }
        std::size_t step = steps.size() - 1;
        if (record.type == ERecordType::Opened) {
            step = 0;
        } else if (record.type == ERecordType::IoctlDone) {
            step = stepOfTag.at(record.tag);
            if (descriptorTags.count(record.tag) != 0) {
                descriptors.emplace_back(record.data, record.data + record.size);
            }
        }
        // A read that finished without data gives no transfer, but its record still goes into the
        // answer below.
        if (record.type == ERecordType::ReadDone && record.size > 0) {
            transfers.emplace_back(record.data, record.data + record.size);
        }
        // Opened and Interrupt keep their tag, as they are not matched to a tagged call. The
        // rewrite comes after the lookups above, which need the recorded tag.
        if (record.type != ERecordType::Opened && record.type != ERecordType::Interrupt) {
            record.tag = replayTags.at(record.tag);
        }
        const Bytes wire = Encoded(record);
        Bytes& answer = steps[step].answer;
        // Records are added whole or not at all, so an answer never stops in the middle of one.
        if (answer.size() + wire.size() <= kMaxAnswer) {
            answer.insert(answer.end(), wire.begin(), wire.end());
        }
    }

    std::vector<SBusStep> steps;
    std::vector<Bytes> descriptors;
    std::vector<Bytes> transfers;

private:
    std::map<std::uint32_t, std::uint32_t> replayTags;
    // Holds indexes into steps, so steps may only be appended to while records are being handled.
    std::map<std::uint32_t, std::size_t> stepOfTag;
    std::set<std::uint32_t> descriptorTags;
    std::uint32_t lastReplayTag = 0;
    std::uint32_t reading = 0;
    std::uint32_t writing = 0;
};

void AddConnectionSeeds(const std::vector<SBusPiece>& pieces, const std::string& name,
                        std::vector<SSeed>& seeds, std::set<Bytes>& descriptors) {
    // The side names the receiver, so the host's bytes are decoded by the device's rules and the
    // other way round.
    CRecordStream fromHost(EBusSide::Device);
    CRecordStream fromDevice(EBusSide::Host);
    CScriptMaker script;
    Bytes hostBytes;
    bool write = false;
    for (const SBusPiece& piece : pieces) {
        SRecord record;
        Bytes wire;
        if (piece.toDevice) {
            fromHost.Add(piece.bytes);
            while (fromHost.Next(record, wire)) {
                // Once one Open has asked for read and write access, the whole script counts as
                // writing.
                write = write || (record.type == ERecordType::Open &&
                                  record.access == VirtualBus::kAccessReadWrite);
                script.Host(record);
                if (hostBytes.size() + wire.size() <= kDeviceSeedBound) {
                    hostBytes.insert(hostBytes.end(), wire.begin(), wire.end());
                }
            }
        } else {
            fromDevice.Add(piece.bytes);
            while (fromDevice.Next(record, wire)) {
                script.Device(record);
            }
        }
    }
    if (script.steps.empty()) {
        return;
    }
    seeds.push_back({"BusDeviceFuzz", name, hostBytes});
    // The access byte has to come first, as ReadBusScript takes it before any step.
    Bytes steps{static_cast<std::uint8_t>(write ? 1 : 0)};
    for (const SBusStep& step : script.steps) {
        AppendBusStep(steps, step);
    }
    seeds.push_back({"BusHostFuzz", name, steps});
    if (!script.transfers.empty()) {
        Bytes transfers;
        for (const Bytes& transfer : script.transfers) {
            AppendTransfer(transfers, transfer.data(), transfer.size());
        }
        seeds.push_back({"UsbPortFramesFuzz", name, transfers});
    }
    descriptors.insert(script.descriptors.begin(), script.descriptors.end());
}

} // namespace

std::vector<SSeed> BusSeeds(const std::vector<std::vector<SBusPiece>>& connections) {
    std::vector<SSeed> seeds;
    std::set<Bytes> descriptors;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        // The index counts connections that give no seeds too, so the names can have gaps.
        AddConnectionSeeds(connections[i], "connection-" + std::to_string(i), seeds, descriptors);
    }
    int number = 0;
    // The set iterates in byte order, so the numbers follow the descriptors' contents and not the
    // order in which they were read.
    for (const Bytes& descriptor : descriptors) {
        seeds.push_back(
            {"StringDescriptorFuzz", "descriptor-" + std::to_string(number++), descriptor});
    }
    return seeds;
}

} // namespace Fuzz
