#pragma once
// The cores one run's conversions use, owned by the run and given to each of
// its sessions: one for each store open outside a held core, and one for
// each held core (a worker with files still to take). Reading ahead takes a
// core of its own, so a store reads ahead only while the files the run
// converts at once (several with --jobs) leave one free. Another run in the
// same process counts against its own budget, not this one.
#include <atomic>

#include "common/cores.h"

namespace corvalis::store {

class CoreBudget {
  public:
    explicit CoreBudget(unsigned cores = availableCores()) : cores_(cores) {}
    CoreBudget(const CoreBudget&) = delete;
    CoreBudget& operator=(const CoreBudget&) = delete;

    void take() { ++inUse_; }
    void give() { --inUse_; }
    // Whether a core is left over for reading ahead.
    bool spare() const { return inUse_.load() < cores_; }

  private:
    const unsigned cores_;
    std::atomic<unsigned> inUse_{0};
};

}  // namespace corvalis::store
