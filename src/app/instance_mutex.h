#pragma once
// The machine-wide single-instance guard.
//
// On Linux the guard is a Unix socket bound to an address in the abstract
// namespace named after the guard. The kernel allows one binding per address
// across all users of the machine (of the network namespace), and removes it
// when the socket is closed, which it does itself when the process ends for any
// reason, SIGKILL included. Nothing is left in the file system, so nothing can
// go stale.
#include <cstdint>
#include <string>

class CInstanceMutex {
  public:
    static constexpr const char* kName = "Global\\{PST_TO_MSG_CONVERTER}";

    explicit CInstanceMutex(const std::string& name = kName);
    ~CInstanceMutex();
    CInstanceMutex(const CInstanceMutex&) = delete;
    CInstanceMutex& operator=(const CInstanceMutex&) = delete;

    // True exactly when another process holds the guard.
    bool AlreadyExists() const;
    bool Holds() const { return m_hMutex >= 0; }

    // errno of the attempt to take the guard; 0 when it was taken.
    std::uint32_t m_dwCreateError = 0;
    // The socket that holds the guard; -1 when the guard was not taken.
    int m_hMutex = -1;
};
