// fleet_workers.h - the processes that run a fleet's devices.
//
//   FleetRun     what every worker runs its devices from
//   Board        memory the parent and its workers share: the next run to
//                take, and the image each worker is running
//   StartWorker  a process that takes devices from the board one after
//                another, runs each, and sends its answers in batches of
//                frames: an image's index, its row's size and its
//                document's size (8 bytes each), then the row and the
//                document
#pragma once

#include "sim/engine/package.h"
#include "sim/fleet/fleet_model.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim::fleet {

// What every worker runs its devices from: the images, the options, and
// the package, read once by the parent before the first worker starts (a
// worker has it in its copy of the parent's memory, and nothing reads the
// package again), opened for each device from that device's own image.
struct FleetRun {
    const std::vector<Image>& images;
    const FleetOptions& options;
    const HeldPackage& package;
};

// A worker's slot on the board between runs.
inline constexpr uint64_t kIdle = ~uint64_t{0};
// No frame's row or document is this large; a header that says so is no
// header (the worker's memory was overwritten).
inline constexpr uint64_t kFrameLimit = uint64_t{1} << 34;

// What the parent and its workers share, in memory mapped before the first
// worker starts: the next run to take, and the image each worker's slot is
// running now, so that the death of a worker names its device. A worker
// takes its next run itself, so it never waits on the parent between
// devices, and nothing crosses a pipe to start one.
class Board {
public:
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "the board's cells are shared between processes");

    // Throws HostFailure.
    explicit Board(size_t slots);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The next run's place in the round's list; at or past its end when
    // every run has been taken.
    uint64_t Take() { return cells_[0].fetch_add(1); }
    bool AllTaken(size_t runs) const { return cells_[0].load() >= runs; }
    void SetRunning(size_t slot, uint64_t image) { cells_[1 + slot].store(image); }
    uint64_t Running(size_t slot) const { return cells_[1 + slot].load(); }
    // A new round: nothing taken, nothing running.
    void Reset()
    {
        for (size_t i = 0; i < count_; i++)
            cells_[i].store(i == 0 ? 0 : kIdle);
    }

private:
    size_t Bytes() const { return count_ * sizeof(std::atomic<uint64_t>); }
    std::atomic<uint64_t>* cells_ = nullptr;
    size_t count_;
};

struct Worker {
    pid_t pid = -1;      // -1 once it has ended
    int results = -1;    // the parent's end, for reading
    size_t slot = 0;     // its cell on the board
    std::string unread;  // bytes read that are no whole frame yet
};

// A worker for the board's slot, running the round's runs (places in
// fleet.images); others are the workers already started, whose pipes it
// closes. Throws HostFailure.
Worker StartWorker(Board& board, size_t slot, const std::vector<size_t>& runs, const FleetRun& fleet,
                   const std::vector<Worker>& others);

}  // namespace sim::fleet
