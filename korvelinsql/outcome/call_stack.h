// The calling stack of this thread as the driver reports it: the frame
// lines of its error texts and the module summary of the client attributes.
// Built over what Linux offers: return addresses (backtrace), the exported
// symbol that holds an address (dladdr) and the loaded modules
// (dl_iterate_phdr). A function its module does not export shows as "??"
// with its offset in the module, which addr2line turns into a source line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvelinsql {

inline constexpr int kMaxCallFrames = 64;
// The most return addresses a walk captures.
inline constexpr int kCapturedFrames = kMaxCallFrames + 16;

// The return addresses of the frames outside the one that `returnAddress`
// returns into, outermost last, at most `max`. Empty when that frame is not
// on this thread's stack.
std::vector<const void*> callersOf(const void* returnAddress, int max);

// "\n at <function> <module>:0x<offset>" for a return address.
std::string frameLine(const void* returnAddress);

// The distinct modules on the caller's stack, outermost first, joined by
// `separator`: the program by its file name, libraries by their last two
// path parts; the language run time and the C library are left out.
std::string simpleCallStack(std::string_view separator);

}  // namespace korvelinsql
