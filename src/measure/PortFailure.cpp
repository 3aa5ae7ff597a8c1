#include "RunControl.h"
#include "SerialPort.h"

#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
// The group that owns the device node: the one the operator must join to open it.
std::string DeviceGroup(const std::string& device) {
    struct stat st {};
    if (device.empty() || stat(device.c_str(), &st) != 0) {
        return "dialout";
    }
    std::vector<char> buffer(4096);
    struct group grp {};
    struct group* found = nullptr;
    if (getgrgid_r(st.st_gid, &grp, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return "dialout";
    }
    return found->gr_name;
}
} // namespace

std::string PortFailureDetail(const CSerialPort& port) {
    const std::string device = port.LastDevice().empty() ? "The port" : port.LastDevice();
    switch (port.LastFailure()) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoDevice:
        return device + " does not exist. Check that the adapter is plugged in, or choose "
                        "another port in Tools > Options.";
    case OpenFailure::Busy:
        return device + " is held by another program. Close that program and connect again.";
    case OpenFailure::NotATty:
        return device + " is not a serial device. Choose another port in Tools > Options.";
    case OpenFailure::Permission: {
        const std::string group = DeviceGroup(port.LastDevice());
        return "You have no permission to open " + port.LastDevice() +
               ". It belongs to the group " + group + "; join it with\n    sudo usermod -aG " +
               group + " $USER\nthen log out and log in again.";
    }
    case OpenFailure::Other:
        break;
    }
    return device + ": " + std::strerror(port.LastErrno()) + ".";
}
