#pragma once
// The machine-wide single-instance guard: on Windows the named mutex itself,
// on Linux a Unix socket bound to an address in the abstract namespace named
// after it. Either is dropped by the system when the process ends for any
// reason, so nothing can go stale.
#include <cstdint>
#include <string>

#include "common/platform/platform.h"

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

    // The system's error of the attempt to take the guard; 0 when it was taken.
    std::uint32_t m_dwCreateError = 0;
    // What holds the guard (the socket, the mutex); -1 when it was not taken.
    std::intptr_t m_hMutex = -1;

  private:
    corvalis::platform::MachineGuard m_guard;
};
