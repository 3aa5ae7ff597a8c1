#include "RunControl.h"
#include "SerialPort.h"

#include <string>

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
    case OpenFailure::Permission: {
        std::string group = DeviceGroupName(port.LastDevice());
        if (group.empty()) {
            group = "dialout";
        }
        return "You have no permission to open " + device + ". It belongs to the group " + group +
               "; join it with\n    sudo usermod -aG " + group +
               " $USER\nthen log out and log in again.";
    }
    case OpenFailure::BadSettings:
    case OpenFailure::Other:
        break;
    }
    return device + ": " + port.LastErrorText() + ".";
}
