// Whether an address is code, told by the segment of the loaded image that holds it.
#include "Dll.h"

#include <dlfcn.h>
#include <mach-o/loader.h>

#include <cstdint>

namespace {

// Calls `visit` with each segment command of a loaded 64-bit image, until it returns true.
template <typename Visit>
bool anySegment(const mach_header_64* header, Visit visit) {
    const auto* cursor = reinterpret_cast<const std::uint8_t*>(header + 1);
    const std::uint8_t* const end = cursor + header->sizeofcmds;
    for (std::uint32_t i = 0; i < header->ncmds && cursor + sizeof(load_command) <= end; ++i) {
        const auto* command = reinterpret_cast<const load_command*>(cursor);
        if (command->cmdsize < sizeof(load_command) || command->cmdsize > std::size_t(end - cursor)) {
            return false;
        }
        if (command->cmd == LC_SEGMENT_64 && command->cmdsize >= sizeof(segment_command_64) &&
            visit(*reinterpret_cast<const segment_command_64*>(command))) {
            return true;
        }
        cursor += command->cmdsize;
    }
    return false;
}

}  // namespace

bool Dll::isCode(const void* address) {
    Dl_info info;
    if (::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
        return false;
    }
    const auto* header = static_cast<const mach_header_64*>(info.dli_fbase);
    if (header->magic != MH_MAGIC_64) {
        return false;
    }
    // The image was loaded at a slide from its link addresses: the segment that maps the start of
    // the file (__TEXT) lies where the header is.
    std::uintptr_t slide = 0;
    const auto base = reinterpret_cast<std::uintptr_t>(header);
    if (!anySegment(header, [&](const segment_command_64& segment) {
            if (segment.fileoff != 0 || segment.filesize == 0) {
                return false;
            }
            slide = base - segment.vmaddr;
            return true;
        })) {
        return false;
    }
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    return anySegment(header, [&](const segment_command_64& segment) {
        const std::uintptr_t start = segment.vmaddr + slide;
        return wanted >= start && wanted - start < segment.vmsize &&
               (segment.initprot & VM_PROT_EXECUTE) != 0;
    });
}
