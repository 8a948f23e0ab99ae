#pragma once
// Scratch objects of a thread's own that go with the thread. They are not
// thread_local objects with destructors: with the emulated thread-local
// storage of mingw-w64's GCC, such an object's memory is freed at thread
// exit before its destructor runs, and the destructor then frees and writes
// through whatever the heap has given another thread there meanwhile.
#include <pthread.h>

#include <system_error>

namespace corvalis {

// The calling thread's T (one per T and Tag), made on first use and deleted
// when the thread ends; the main thread's goes with the process.
template <class T, class Tag = T>
T& threadOwned() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        if (const int err = pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); }))
            throw std::system_error(err, std::generic_category(), "pthread_key_create");
        return k;
    }();
    thread_local T* mine = nullptr;  // a plain pointer: nothing is destroyed with the storage
    if (!mine) {
        T* made = new T();
        if (const int err = pthread_setspecific(key, made)) {
            delete made;
            throw std::system_error(err, std::generic_category(), "pthread_setspecific");
        }
        mine = made;
    }
    return *mine;
}

}  // namespace corvalis
