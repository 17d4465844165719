// Which lists of graphics devices mean that OpenGL is drawn on the CPU only.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "shell/internal.hpp"

namespace {

// Each case is a list of extension strings, one per device. only_software_devices must be true
// only when every listed device is a software one, and false for an empty list.
TEST(Graphics, OnlySoftwareDevicesMeansDrawingOnTheCpu) {
  // The render-node extension appears in both strings, so it cannot decide the answer on its own.
  constexpr std::string_view kSoftware = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  constexpr std::string_view kGpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  struct Case {
    const char* what;
    std::vector<std::string_view> devices;
    bool software_only;
  };
  // Matching is by whole space-separated name, at any position in the string; a longer name
  // sharing the prefix, or an empty string, is no software device.
  const Case cases[] = {
      {"Mesa's software renderer alone", {kSoftware}, true},
      {"the software renderer listed last", {"EGL_EXT_device_drm_render_node EGL_MESA_device_software"}, true},
      {"a GPU beside the software renderer", {kGpu, kSoftware}, false},
      {"a GPU of another vendor", {"EGL_NV_device_cuda EGL_EXT_device_drm"}, false},
      {"no device listed", {}, false},
      {"a name that only starts the same", {"EGL_MESA_device_software_x"}, false},
      {"a device with no extensions", {""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::detail::only_software_devices(c.devices), c.software_only) << c.what;
  }
}

}  // namespace
