// Memory figures of this process as the kernel accounts them.
#ifndef SCALE_PROCSTATUS_H
#define SCALE_PROCSTATUS_H

namespace scale {

// Resident set now and its peak so far (VmRSS, VmHWM of /proc/self/status),
// in bytes; 0 when the file cannot be read.
double residentBytes();
double peakResidentBytes();

}  // namespace scale

#endif
