// Whether the machine draws OpenGL on the CPU only (no GPU driver: a virtual
// machine, a remote or virtual display). The web view then draws without
// accelerated compositing: through a software renderer it only adds work, and
// its first frames wait on shaders compiled on the CPU, so the window answers
// no click for half a second while the page starts.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <ranges>
#include <string_view>
#include <vector>

#include "shell/internal.hpp"

namespace shell::detail {

namespace {

bool has_extension(std::string_view extensions, std::string_view name) {
  return std::ranges::any_of(std::views::split(extensions, ' '),
                             [&](auto token) { return std::string_view(token.begin(), token.end()) == name; });
}

}  // namespace

bool only_software_devices(std::span<const std::string_view> device_extensions) {
  return !device_extensions.empty() && std::ranges::all_of(device_extensions, [](std::string_view extensions) {
    return has_extension(extensions, "EGL_MESA_device_software");
  });
}

bool graphics_in_software_only() {
  // Listing the devices loads no driver (initialising a display would, for
  // about 80 ms); a system without the listing keeps WebKit's own choice.
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || !has_extension(client, "EGL_EXT_device_enumeration") ||
      !has_extension(client, "EGL_EXT_device_query")) {
    return false;
  }
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return false;
  std::array<EGLDeviceEXT, 16> devices{};
  EGLint count = 0;
  if (!query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) || count <= 0) return false;
  std::vector<std::string_view> extensions;
  for (EGLint i = 0; i < count; ++i) {
    const char* text = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    extensions.emplace_back(text != nullptr ? text : "");
  }
  return only_software_devices(extensions);
}

}  // namespace shell::detail
