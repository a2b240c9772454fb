// The order in which whole tracks go to the workers there are: each track
// to the first worker that comes free, so that the run ends once the
// busiest worker is done.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The places of jobs of `lengths` in the order to hand them out to
// `workers` (each to the first that comes free): the longest first (ties in
// their order), so that the last to begin are short and the workers end
// close together; then, where moving one job to be handed out earlier ends
// the run sooner, the order with that move. At most 4/3 of the shortest
// possible run, and never longer than the longest first.
std::vector<int32_t> job_order(std::span<const int64_t> lengths, int workers);

// How long the jobs of `lengths`, handed out in `order` to `workers`, each to
// the first that comes free (the one of the lowest place on a tie), take
// together.
int64_t list_makespan(std::span<const int64_t> lengths, std::span<const int32_t> order, int workers);
