// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControl.h"
#include "SerialPort.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

std::string PermissionHint(const std::string& device, const std::string& group) {
    // Joining root, disk, wheel and the like would give the user far more than one port.
    static constexpr std::string_view kSerialGroups[] = {"dialout", "uucp", "tty", "plugdev"};
    if (std::find(std::begin(kSerialGroups), std::end(kSerialGroups), group) !=
        std::end(kSerialGroups)) {
        return "You have no permission to open " + device + ". It belongs to the group " + group +
               "; join it with\n    sudo usermod -aG " + group +
               " $USER\nthen log out and log in again.";
    }
    return "You have no permission to open " + device +
           ", and no serial-port group gives access to it. An administrator must change the "
           "device's permissions, for instance with a udev rule such as\n"
           "    SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB[0-9]*\", GROUP=\"dialout\", MODE=\"0660\"\n"
           "in /etc/udev/rules.d/, and add you to that group.";
}

std::string PortFailureDetail(const ISerialPort& port) {
    const std::string device = port.LastDevice().empty() ? "The port" : port.LastDevice();
    switch (port.LastFailure()) {
    case OpenFailure::None:
        return {};
    case OpenFailure::NoDevice:
        return device + " does not exist. Check that the adapter is plugged in, or choose "
                        "another port.";
    case OpenFailure::Busy:
        return device + " is held by another program. Close that program and connect again.";
    case OpenFailure::NotATty:
        return device + " is not a serial device. Choose another port.";
    case OpenFailure::Permission:
        return PermissionHint(device, DeviceGroupName(port.LastDevice()));
    case OpenFailure::BadSettings:
    case OpenFailure::Other:
        break;
    }
    return device + ": " + port.LastErrorText() + ".";
}
