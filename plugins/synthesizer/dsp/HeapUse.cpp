#include "dsp/HeapUse.h"

#include "platform/SystemPages.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes own the heap and export its count (no header of GCC's declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
 #include <malloc.h>
#endif

namespace lumivarex
{
size_t heapBytesInUse() noexcept
{
   #if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes() + platform::mappedPageBytes();
   #else
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd + platform::mappedPageBytes();
   #endif
}
} // namespace lumivarex
