#pragma once

#include "../MivexExport.h"

// The platform layer is chosen when the library is built. CThreadLayer
// names it for code that wants a self-deleting thread object on either.
#if defined(_WIN32)
#include "CThread_Windows.h"
namespace ThreadLib {
using CThreadLayer = CThread_Windows;
}
#else
#include "CThread_Posix.h"
namespace ThreadLib {
using CThreadLayer = CThread_Posix;
}
#endif

namespace ThreadLib {

// Thread is the portable thread object: its platform layer (CThread_Windows
// or CThread_Posix) without self-deletion, whose contract it keeps. Derive
// from it, supply RunOnce(), and call DestroyThread() in the subclass's
// destructor.
class MIVEX_API Thread : public CThreadLayer {
public:
    Thread();
    virtual ~Thread();
};

}  // namespace ThreadLib
