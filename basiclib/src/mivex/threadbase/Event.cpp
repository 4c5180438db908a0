/*
 * Forwards each call to a NativeEvent; a null m_handle, left when the primitive could not be made,
 * makes every call return false.
 */
#include "Event.h"

#include "NativeSync.h"

namespace ThreadLib {

// NativeEvent takes manualReset first.
Event::Event(bool initialState, bool manualReset) : m_handle(Internal::MakeNative<Internal::NativeEvent>(manualReset, initialState)) {}

Event::~Event() {
    delete m_handle;
}

bool Event::WaitEvent(unsigned int milliseconds) {
    return m_handle != nullptr && m_handle->Wait(milliseconds);
}

bool Event::SetEvent() {
    return m_handle != nullptr && m_handle->Set();
}

bool Event::ResetEvent() {
    return m_handle != nullptr && m_handle->Reset();
}

}  // namespace ThreadLib
