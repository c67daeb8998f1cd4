// Device timing in host mode.
#pragma once

namespace runtime {

// Asks for a low real-time priority for the calling thread, so that on a
// busy host the device and interrupt threads run when their moment comes,
// as the hardware they stand for does, instead of queueing behind other
// work: an interrupt taken a millisecond late overruns a 16550A's FIFO at
// 19200 baud. Where the host does not allow it the thread keeps its
// ordinary priority; returns whether it was granted.
bool preferRealTime();

}  // namespace runtime
