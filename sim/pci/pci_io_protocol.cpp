/*
 * Serves the calls of a PCI I/O protocol table by turning them into operations on the simulated
 * function, the register bus or the host-memory aperture. The constructor points the table at
 * static members of PciIoMembers. The working members turn This back into the owning object, count
 * the call, check the arguments and only then act. Unused members share one helper that counts the
 * call and refuses it. Live tables are listed in a set guarded by a mutex, so a pointer is looked
 * up before it is dereferenced. The function and the bus are held by reference and must outlive
 * the protocol object.
 */
#include "sim/pci/pci_io_protocol.h"

#include <cstring>
#include <mutex>
#include <set>

#include "sim/display/register_bus.h"
#include "sim/pci/pci_function.h"

namespace sim {

namespace {

// Bytes per element of a plain (non-FIFO, non-fill) width; 0 otherwise.
unsigned plainWidthBytes(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  // The 0 result doubles as the rejection mark. Callers must test it before rangeInside, which
  // divides by the width.
  switch (width) {
    case EfiPciIoWidthUint8: return 1;
    case EfiPciIoWidthUint16: return 2;
    case EfiPciIoWidthUint32: return 4;
    case EfiPciIoWidthUint64: return 8;
    default: return 0;
  }
}

// [offset, offset + count * bytes) lies inside [0, limit) and offset is
// naturally aligned; written to be free of overflow for any inputs.
bool rangeInside(uint64_t offset, uint64_t count, unsigned bytes, uint64_t limit) {
  // Testing offset > limit first keeps limit - offset from wrapping, and dividing avoids the
  // product count * bytes. With offset 0xFC, 4 bytes and limit 0x100, (0x100 - 0xFC) / 4 = 1, so a
  // count of 1 passes and 2 fails. An offset equal to the limit passes only with count 0.
  if (offset % bytes != 0 || offset > limit) return false;
  return count <= (limit - offset) / bytes;
}

// Both conversions below walk these pairs, so a row added here works in both directions.
constexpr uint64_t kCommandAttributeBits[3][2] = {
    {EFI_PCI_IO_ATTRIBUTE_IO, pcicfg::kCommandIo},
    {EFI_PCI_IO_ATTRIBUTE_MEMORY, pcicfg::kCommandMemory},
    {EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, pcicfg::kCommandBusMaster},
};

// Command 0x0006 gives MEMORY | BUS_MASTER. Command bits without a row, such as parity reporting,
// do not show up in the result.
uint64_t attributesFromCommand(uint16_t command) {
  uint64_t attributes = 0;
  for (const auto& [attribute, bit] : kCommandAttributeBits)
    if (command & bit) attributes |= attribute;
  return attributes;
}

uint16_t commandBitsFromAttributes(uint64_t attributes) {
  uint16_t bits = 0;
  for (const auto& [attribute, bit] : kCommandAttributeBits)
    if (attributes & attribute) bits |= uint16_t(bit);
  return bits;
}

// Live instances: a pointer is recognised only if it is one of these, so a
// foreign protocol is never read past its end.
std::mutex gLiveMutex;
// Guarded by gLiveMutex. The constructor inserts the address and the destructor erases it.
std::set<const EFI_PCI_IO_PROTOCOL*> gLive;

}  // namespace

// The protocol table holds plain function pointers, so these members are static and find their
// object through This. The struct is a friend of PciIoProtocol, which lets it reach the private
// counters and references.
struct PciIoMembers {
  static PciIoProtocol* self(EFI_PCI_IO_PROTOCOL* This) { return PciIoProtocol::fromInterface(This); }

  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, VOID* Buffer) {
    PciIoProtocol* p = self(This);
    if (p == nullptr) return EFI_INVALID_PARAMETER;
    // Counted before the argument checks, so refused calls count too. A call with an unknown This
    // has no counter to raise.
    ++p->calls_.configRead;
    unsigned bytes = plainWidthBytes(Width);
    if (bytes == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (!rangeInside(Offset, Count, bytes, pcicfg::kSize)) return EFI_UNSUPPORTED;
    auto* out = static_cast<uint8_t*>(Buffer);
    // configRead takes at most 4 bytes, so a Uint64 element is split into two dwords, low one
    // first. Offset 0x10 with Count 1 reads 0x10 and then 0x14, both halves of a 64-bit BAR. Count
    // 0 skips the loop and still succeeds.
    for (UINTN i = 0; i < Count * bytes; i += 4 < bytes ? 4 : bytes) {
      unsigned chunk = bytes < 4 ? bytes : 4;
      uint32_t value = p->function_.configRead(Offset + uint32_t(i), chunk);
      // The caller's buffer need not be aligned, hence memcpy. It takes the first bytes of value,
      // which are the low ones on a little-endian host.
      std::memcpy(out + i, &value, chunk);
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                    UINTN Count, VOID* Buffer) {
    PciIoProtocol* p = self(This);
    if (p == nullptr) return EFI_INVALID_PARAMETER;
    ++p->calls_.configWrite;
    unsigned bytes = plainWidthBytes(Width);
    if (bytes == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (!rangeInside(Offset, Count, bytes, pcicfg::kSize)) return EFI_UNSUPPORTED;
    const auto* in = static_cast<const uint8_t*>(Buffer);
    // Same splitting as in PciRead. A Uint64 write to a 64-bit BAR therefore reaches the function
    // as two writes, and the BAR is half updated between them.
    for (UINTN i = 0; i < Count * bytes; i += 4 < bytes ? 4 : bytes) {
      unsigned chunk = bytes < 4 ? bytes : 4;
      // Cleared first because a 1 or 2-byte chunk fills only part of it.
      uint32_t value = 0;
      std::memcpy(&value, in + i, chunk);
      p->function_.configWrite(Offset + uint32_t(i), chunk, value);
    }
    return EFI_SUCCESS;
  }

  // BAR0 reaches the register bus in 32/64-bit units (it has no narrower
  // access); the host-memory BAR is plain memory of any width.
  static EFI_STATUS memAccess(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                              UINT64 Offset, UINTN Count, VOID* Buffer, bool write) {
    PciIoProtocol* p = self(This);
    if (p == nullptr) return EFI_INVALID_PARAMETER;
    ++(write ? p->calls_.memWrite : p->calls_.memRead);
    unsigned bytes = plainWidthBytes(Width);
    if (bytes == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
    PciFunction& f = p->function_;
    auto* data = static_cast<uint8_t*>(Buffer);
    // If BAR0 itself is the host-memory BAR, this test fails and the access goes to the aperture
    // branch below instead of the register bus.
    if (BarIndex == 0 && f.barSize(0) != 0 && f.apertureBar() != 0) {
      if (bytes < 4 || !rangeInside(Offset, Count, bytes, f.barSize(0))) return EFI_UNSUPPORTED;
      for (UINTN i = 0; i < Count; ++i) {
        uint32_t offset = uint32_t(Offset + i * bytes);
        uint8_t* slot = data + i * bytes;
        // Disabled decoding is not an error to the caller: writes vanish, a 4-byte read yields
        // 0xFFFFFFFF, and the call still returns EFI_SUCCESS.
        if (!f.memoryDecodeEnabled()) {  // nothing answers: reads float high
          if (!write) std::memset(slot, 0xFF, bytes);
          continue;
        }
        // Only widths 4 and 8 get this far. A 64-bit element stays one bus access and is not split
        // as in configuration space.
        if (bytes == 4) {
          uint32_t v;
          if (write) {
            std::memcpy(&v, slot, 4);
            p->bus_.write32(offset, v);
          } else {
            v = p->bus_.read32(offset);
            std::memcpy(slot, &v, 4);
          }
        } else {
          uint64_t v;
          if (write) {
            std::memcpy(&v, slot, 8);
            p->bus_.write64(offset, v);
          } else {
            v = p->bus_.read64(offset);
            std::memcpy(slot, &v, 8);
          }
        }
      }
      return EFI_SUCCESS;
    }
    if (f.apertureBar() >= 0 && BarIndex == unsigned(f.apertureBar())) {
      auto aperture = f.aperture();
      // Once this passes, Count * bytes fits in the aperture and cannot overflow, so one memcpy
      // can move the whole range.
      if (!rangeInside(Offset, Count, bytes, aperture.size())) return EFI_UNSUPPORTED;
      if (write) {
        std::memcpy(aperture.data() + Offset, data, Count * bytes);
      } else {
        std::memcpy(data, aperture.data() + Offset, Count * bytes);
      }
      return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                   UINT64 Offset, UINTN Count, VOID* Buffer) {
    return memAccess(This, Width, BarIndex, Offset, Count, Buffer, false);
  }
  static EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT8 BarIndex,
                                    UINT64 Offset, UINTN Count, VOID* Buffer) {
    return memAccess(This, Width, BarIndex, Offset, Count, Buffer, true);
  }

  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function) {
    PciIoProtocol* p = self(This);
    if (p == nullptr) return EFI_INVALID_PARAMETER;
    ++p->calls_.getLocation;
    // All four pointers are checked before the first store, so a refused call leaves every output
    // untouched.
    if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
    *Segment = p->segment_;
    *Bus = p->function_.bus();
    *Device = p->function_.device();
    *Function = p->function_.function();
    return EFI_SUCCESS;
  }

  // Get and Supported need Result. Set, Enable and Disable ignore it and work on the command
  // register.
  static EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                      UINT64 Attributes, UINT64* Result) {
    PciIoProtocol* p = self(This);
    if (p == nullptr) return EFI_INVALID_PARAMETER;
    ++p->calls_.attributes;
    PciFunction& f = p->function_;
    const uint16_t decodeBits = pcicfg::kCommandIo | pcicfg::kCommandMemory | pcicfg::kCommandBusMaster;
    switch (Operation) {
      case EfiPciIoAttributeOperationGet:
        if (Result == nullptr) return EFI_INVALID_PARAMETER;
        *Result = attributesFromCommand(f.command());
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationSupported:
        if (Result == nullptr) return EFI_INVALID_PARAMETER;
        *Result = PciIoProtocol::kSupportedAttributes;
        return EFI_SUCCESS;
      case EfiPciIoAttributeOperationSet:
      case EfiPciIoAttributeOperationEnable:
      case EfiPciIoAttributeOperationDisable: {
        // Refused before the register is touched, so one unsupported bit leaves the whole command
        // as it was.
        if (Attributes & ~PciIoProtocol::kSupportedAttributes) return EFI_UNSUPPORTED;
        const uint16_t bits = commandBitsFromAttributes(Attributes);
        uint16_t command = f.command();
        // Set replaces just the three decode bits and keeps the rest. From command 0x0146, Set
        // with MEMORY gives (0x0146 & ~0x7) | 0x2 = 0x0142, Enable with IO gives 0x0147, and
        // Disable with BUS_MASTER gives 0x0142.
        if (Operation == EfiPciIoAttributeOperationSet) command = uint16_t((command & ~decodeBits) | bits);
        if (Operation == EfiPciIoAttributeOperationEnable) command = uint16_t(command | bits);
        if (Operation == EfiPciIoAttributeOperationDisable) command = uint16_t(command & ~bits);
        f.setCommand(command);
        return EFI_SUCCESS;
      }
      default:
        return EFI_INVALID_PARAMETER;
    }
  }

  // Members the display driver has no use for.
  static EFI_STATUS unsupported(EFI_PCI_IO_PROTOCOL* This) {
    // The status is the same for an unknown This; only the counting needs a live object.
    if (PciIoProtocol* p = self(This)) ++p->calls_.unsupported;
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI Poll(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                                UINT64, UINT64*) {
    return unsupported(This);
  }
  static EFI_STATUS EFIAPI Io(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID*) {
    return unsupported(This);
  }
  static EFI_STATUS EFIAPI CopyMem(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                                   UINTN) {
    return unsupported(This);
  }
  static EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION, VOID*, UINTN*,
                               EFI_PHYSICAL_ADDRESS*, VOID**) {
    return unsupported(This);
  }
  static EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL* This, VOID*) { return unsupported(This); }
  static EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID**,
                                          UINT64) {
    return unsupported(This);
  }
  static EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL* This, UINTN, VOID*) { return unsupported(This); }
  static EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL* This) { return unsupported(This); }
  static EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT8, UINT64*, VOID**) {
    return unsupported(This);
  }
  static EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL* This, UINT64, UINT8, UINT64*, UINT64*) {
    return unsupported(This);
  }
};

PciIoProtocol::PciIoProtocol(PciFunction& function, RegisterBus& bus, uint64_t segment)
    : function_(function), bus_(bus), segment_(segment) {
  EFI_PCI_IO_PROTOCOL& pp = instance_.protocol;
  // PollMem and PollIo have the same signature and share one stub, as Io.Read and Io.Write do
  // below.
  pp.PollMem = &PciIoMembers::Poll;
  pp.PollIo = &PciIoMembers::Poll;
  pp.Mem.Read = &PciIoMembers::MemRead;
  pp.Mem.Write = &PciIoMembers::MemWrite;
  pp.Io.Read = &PciIoMembers::Io;
  pp.Io.Write = &PciIoMembers::Io;
  pp.Pci.Read = &PciIoMembers::PciRead;
  pp.Pci.Write = &PciIoMembers::PciWrite;
  pp.CopyMem = &PciIoMembers::CopyMem;
  pp.Map = &PciIoMembers::Map;
  pp.Unmap = &PciIoMembers::Unmap;
  pp.AllocateBuffer = &PciIoMembers::AllocateBuffer;
  pp.FreeBuffer = &PciIoMembers::FreeBuffer;
  pp.Flush = &PciIoMembers::Flush;
  pp.GetLocation = &PciIoMembers::GetLocation;
  pp.Attributes = &PciIoMembers::Attributes;
  pp.GetBarAttributes = &PciIoMembers::GetBarAttributes;
  pp.SetBarAttributes = &PciIoMembers::SetBarAttributes;
  pp.RomSize = 0;
  pp.RomImage = nullptr;
  instance_.signature = kSignature;
  instance_.owner = this;
  // Registration comes last, so a thread that finds the pointer in the set sees a filled table,
  // signature and owner.
  std::lock_guard lock(gLiveMutex);
  gLive.insert(&instance_.protocol);
}

// After the erase, fromInterface answers nullptr for this address, and calls through a stale
// pointer value no longer match.
PciIoProtocol::~PciIoProtocol() {
  std::lock_guard lock(gLiveMutex);
  gLive.erase(&instance_.protocol);
}

// RomImage points into rom_, so both fields must be refreshed after the assign. A later call can
// move or overwrite the bytes an earlier RomImage pointed to.
void PciIoProtocol::setRom(std::span<const uint8_t> image) {
  rom_.assign(image.begin(), image.end());
  instance_.protocol.RomSize = rom_.size();
  instance_.protocol.RomImage = rom_.empty() ? nullptr : rom_.data();
}

PciIoProtocol* PciIoProtocol::fromInterface(EFI_PCI_IO_PROTOCOL* protocol) {
  {
    std::lock_guard lock(gLiveMutex);
    // Compares addresses only and does not dereference the pointer. A null pointer is not in the
    // set and is turned away here too.
    if (gLive.count(protocol) == 0) return nullptr;
  }
  // The cast holds because protocol is the first member of Instance, so both share one address.
  // Keep it first.
  auto* instance = reinterpret_cast<Instance*>(protocol);
  return instance->signature == kSignature ? instance->owner : nullptr;
}

}  // namespace sim
