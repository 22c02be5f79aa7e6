// Preloaded into the interpreters of the MIPS box tests, and only there.
//
// qemu-user (7.2) hands the guest the host's number for the error of a
// socket's pending connect (getsockopt SO_ERROR) without translating it, so
// that a connect with a time-out that is refused reports 111 (the x86 and ARM
// number) instead of MIPS's ECONNREFUSED, 146. A real MIPS kernel reports
// 146. This puts back the number the kernel would give. Host numbers 100 to
// 115 are the network errors and no MIPS error has a number in that range,
// so the translation cannot mistake a real MIPS number for a host one.
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>

namespace {

using GetSockOpt = int (*)(int, int, int, void*, socklen_t*);

// MIPS's numbers for the host's 100 to 115, in the host's order.
const int kMipsNetworkErrors[] = {
    ENETDOWN,  ENETUNREACH,  ENETRESET, ECONNABORTED, ECONNRESET, ENOBUFS,   EISCONN,  ENOTCONN,
    ESHUTDOWN, ETOOMANYREFS, ETIMEDOUT, ECONNREFUSED, EHOSTDOWN,  EHOSTUNREACH, EALREADY, EINPROGRESS,
};
constexpr int kFirstHostNetworkError = 100;

}  // namespace

extern "C" int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  static const GetSockOpt real = reinterpret_cast<GetSockOpt>(dlsym(RTLD_NEXT, "getsockopt"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd, level, name, value, length);
  if (result == 0 && level == SOL_SOCKET && name == SO_ERROR && value && length && *length >= sizeof(int)) {
    int* error = static_cast<int*>(value);
    const int index = *error - kFirstHostNetworkError;
    if (index >= 0 && index < static_cast<int>(sizeof kMipsNetworkErrors / sizeof kMipsNetworkErrors[0])) {
      *error = kMipsNetworkErrors[index];
    }
  }
  return result;
}
