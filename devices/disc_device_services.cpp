#include "devices/disc_device_services.h"

#include "core/services.h"
#include "devices/burn_report.h"

namespace devices {
namespace {

class DiscDeviceServices final : public DeviceServices {
 public:
  void ReportBurnMessageText(int kind, std::u16string_view text) override { ReportBurnLine(kind == 1, text); }
};

}  // namespace

void InstallDiscDeviceServices() {
  static DiscDeviceServices services;
  SetDeviceServices(&services);
}

}  // namespace devices
