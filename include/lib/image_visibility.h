// Forced into every image-64 compilation (-include, see cmake/flavours.cmake).
//
// -fvisibility=hidden marks only definitions hidden. A declaration of a
// routine or variable defined in another object keeps default visibility,
// and position-independent code then reaches it through the GOT (taking the
// address of an extern function, for a table of function pointers, becomes a
// GOT load), which the image cannot carry. Everything in the image is one
// static link, so every declaration is hidden as well.
#pragma GCC visibility push(hidden)
