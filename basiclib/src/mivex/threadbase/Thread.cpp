/*
 * Builds Thread on its platform layer, passing false: no self-deletion.
 */
#include "Thread.h"

namespace ThreadLib {

Thread::Thread() : CThreadLayer(false) {}

Thread::~Thread() = default;

}  // namespace ThreadLib
