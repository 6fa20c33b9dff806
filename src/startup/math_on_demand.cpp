// The math library, loaded when the program first needs it.  Mapping and
// relocating the shared libm at start-up is a tenth of a small program's
// run, and most programs never call sin or exp.  The executable is linked
// with --wrap for each function here (CMakeLists.txt), so that every call
// of sin() comes to __wrap_sin(), which calls the library's own sin, found
// on the first call of any of them; the results are the library's, bit for
// bit, and so is errno.
#include <dlfcn.h>
#include <gnu/lib-names.h>

#include <cerrno>

#include "values/values.h"

namespace {

using Unary = double (*)(double);
using Binary = double (*)(double, double);

struct MathLibrary {
    Unary sin, cos, exp, exp2, log, sqrt, floor, ceil;
    Binary atan2, pow, fmod;
};

template <typename Function> Function find(void* library, const char* name) {
    void* function = dlsym(library, name);
    if (!function) diag_fatal("the math library has no function %s", name);
    return reinterpret_cast<Function>(function);
}

// Loading the library may leave errno changed, and the callers read errno
// after the call: it is kept as it was.
MathLibrary load_math_library() {
    int saved_errno = errno;
    void* library = dlopen(LIBM_SO, RTLD_NOW | RTLD_LOCAL);
    if (!library) diag_fatal("cannot load the math library: %s", dlerror());
    MathLibrary math{
        find<Unary>(library, "sin"),   find<Unary>(library, "cos"),  find<Unary>(library, "exp"),
        find<Unary>(library, "exp2"),  find<Unary>(library, "log"),  find<Unary>(library, "sqrt"),
        find<Unary>(library, "floor"), find<Unary>(library, "ceil"), find<Binary>(library, "atan2"),
        find<Binary>(library, "pow"),  find<Binary>(library, "fmod")};
    errno = saved_errno;
    return math;
}

const MathLibrary& math() {
    static const MathLibrary library = load_math_library();
    return library;
}

} // namespace

extern "C" {
double __wrap_sin(double x) {
    return math().sin(x);
}
double __wrap_cos(double x) {
    return math().cos(x);
}
double __wrap_exp(double x) {
    return math().exp(x);
}
double __wrap_exp2(double x) {
    return math().exp2(x);
}
double __wrap_log(double x) {
    return math().log(x);
}
double __wrap_sqrt(double x) {
    return math().sqrt(x);
}
double __wrap_floor(double x) {
    return math().floor(x);
}
double __wrap_ceil(double x) {
    return math().ceil(x);
}
double __wrap_atan2(double y, double x) {
    return math().atan2(y, x);
}
double __wrap_pow(double x, double y) {
    return math().pow(x, y);
}
double __wrap_fmod(double x, double y) {
    return math().fmod(x, y);
}
}
