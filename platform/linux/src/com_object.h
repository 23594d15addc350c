// Reference counting for this platform's COM objects, written once: an object starts with one
// reference, the last Release deletes it, and every object alive is counted, so that tests can see
// what the code under test failed to release.
#pragma once

#include "linux_win32.h"
#include "world.h"

namespace linux_platform {

template <typename Interface>
class com_object : public Interface {
   public:
    com_object() { ++the_world().counts.live_interfaces; }
    com_object(const com_object&) = delete;
    com_object& operator=(const com_object&) = delete;

    ULONG AddRef() override { return ++refs_; }

    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

   protected:
    virtual ~com_object() { --the_world().counts.live_interfaces; }

   private:
    ULONG refs_ = 1;
};

}  // namespace linux_platform
