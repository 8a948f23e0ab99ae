/*
 * Takes the machine-wide guard on construction, copying its error and handle into the public
 * fields, and releases it on destruction.
 */
#include "app/instance_mutex.h"

CInstanceMutex::CInstanceMutex(const std::string& name)
    : m_guard(corvalis::platform::takeMachineGuard(name)) {
    m_dwCreateError = m_guard.error;
    m_hMutex = m_guard.handle;
}

CInstanceMutex::~CInstanceMutex() {
    corvalis::platform::releaseMachineGuard(m_guard);
    m_hMutex = -1;
}

bool CInstanceMutex::AlreadyExists() const {
    return m_guard.alreadyHeld;
}
