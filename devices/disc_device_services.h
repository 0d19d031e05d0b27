// The drive layer's side of the core's device services: the burn log lines that the core and
// the engines write through ReportBurnMessageText reach the burn report (devices/burn_report.h),
// which shows them in the burn window or keeps them for the console; the sector reads of a
// document opened on a disc go to the drive its path names, through the disc reader; music
// files of sheets and audio CD projects are measured and decoded by devices/audio/.
#pragma once

namespace devices {

// Registers the services once; later calls do nothing.
void InstallDiscDeviceServices();

}  // namespace devices
