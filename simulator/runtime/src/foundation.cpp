// The Foundation subset's classes, defined with the runtime when the library loads.
#include "foundation.h"

namespace objcrt::foundation {
namespace {

struct FoundationSetup {
    FoundationSetup() {
        define_object();
        define_string();
        define_number();
        define_enumerator();
        define_array();
        define_dictionary();
        define_error();
        define_run_loop();
    }
} foundation_setup;

}  // namespace
}  // namespace objcrt::foundation
