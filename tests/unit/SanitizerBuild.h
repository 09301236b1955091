#pragma once

// VR_SANITIZER_BUILD: the tests are built with AddressSanitizer or ThreadSanitizer. Such a
// build maps shadow memory for the whole address space at start-up (an address-space limit
// bounds nothing there), and its code runs several times slower by design.
#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
 #define VR_SANITIZER_BUILD 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (thread_sanitizer)
  #define VR_SANITIZER_BUILD 1
 #endif
#endif
