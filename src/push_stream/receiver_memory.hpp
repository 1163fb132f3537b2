#pragma once
// The receiver idles for hours between notifications. What it touched to start, connect and
// show a notification need not stay mapped meanwhile.

namespace zanvo::push {

// Unmaps the resident pages of read-only file mappings that hold no private copy (library code
// and constant data: they stay in the page cache and come back on the next touch without disk
// reads) and returns free heap memory to the system. Failures are ignored.
void release_idle_memory();

}  // namespace zanvo::push
