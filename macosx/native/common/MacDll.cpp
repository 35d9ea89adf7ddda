// Whether an address is code, told by the protection of the memory region that holds it.
#include "Dll.h"

#include <mach/mach.h>
#include <mach/mach_vm.h>

bool Dll::isCode(const void* address) {
    const mach_vm_address_t wanted = reinterpret_cast<mach_vm_address_t>(address);
    // The call moves `start` to the first region at or above it.
    mach_vm_address_t start = wanted;
    mach_vm_size_t size = 0;
    vm_region_basic_info_data_64_t info;
    mach_msg_type_number_t count = VM_REGION_BASIC_INFO_COUNT_64;
    mach_port_t object = MACH_PORT_NULL;
    if (::mach_vm_region(::mach_task_self(), &start, &size, VM_REGION_BASIC_INFO_64,
                         reinterpret_cast<vm_region_info_t>(&info), &count,
                         &object) != KERN_SUCCESS) {
        return false;
    }
    return start <= wanted && (info.protection & VM_PROT_EXECUTE) != 0;
}
