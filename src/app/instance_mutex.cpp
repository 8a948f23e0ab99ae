#include "app/instance_mutex.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

CInstanceMutex::CInstanceMutex(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_dwCreateError = static_cast<std::uint32_t>(errno);
        return;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract namespace: the address starts with a zero byte and is not a file.
    const std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), len);
    const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
        m_dwCreateError = static_cast<std::uint32_t>(errno);
        ::close(fd);
        return;
    }
    m_hMutex = fd;
}

CInstanceMutex::~CInstanceMutex() {
    if (m_hMutex >= 0) {
        ::close(m_hMutex);
        m_hMutex = -1;
    }
}

bool CInstanceMutex::AlreadyExists() const {
    return m_dwCreateError == EADDRINUSE;
}
