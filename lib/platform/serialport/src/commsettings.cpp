/*
 * Pushes the port's line settings into the Win32 device control block, sets read timeouts, and
 * sorts system error codes into open errors and signs that the device went away.
 */
#include "commsettings.h"

bool CommSettings::apply(HANDLE port, DWORD* error) const
{
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    // Reading the current state first keeps every DCB field not set below at the device's own
    // value.
    if (!::GetCommState(port, &dcb)) {
        *error = ::GetLastError();
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(baudRate);
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    dcb.fBinary = TRUE;
    // Keeps a line error from halting later reads and writes.
    dcb.fAbortOnError = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fDsrSensitivity = FALSE;
    switch (parity) {
    case QSerialPort::EvenParity: dcb.Parity = EVENPARITY; break;
    case QSerialPort::OddParity: dcb.Parity = ODDPARITY; break;
    case QSerialPort::SpaceParity: dcb.Parity = SPACEPARITY; break;
    case QSerialPort::MarkParity: dcb.Parity = MARKPARITY; break;
    default: dcb.Parity = NOPARITY; break;
    }
    // NoParity turns parity checking off; the named parity modes enable it along with the matching
    // Parity value.
    dcb.fParity = parity == QSerialPort::NoParity ? FALSE : TRUE;
    switch (stopBits) {
    case QSerialPort::OneAndHalfStop: dcb.StopBits = ONE5STOPBITS; break;
    case QSerialPort::TwoStop: dcb.StopBits = TWOSTOPBITS; break;
    default: dcb.StopBits = ONESTOPBIT; break;
    }
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // RTS and DTR are raised by default; hardware flow control below hands RTS to the handshake
    // instead.
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    if (flowControl == QSerialPort::HardwareControl) {
        dcb.fOutxCtsFlow = TRUE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (flowControl == QSerialPort::SoftwareControl) {
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        // The ASCII XON and XOFF characters.
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    if (!::SetCommState(port, &dcb)) {
        *error = ::GetLastError();
        return false;
    }
    return true;
}

bool CommSettings::applyTimeouts(HANDLE port, DWORD* error)
{
    COMMTIMEOUTS timeouts{};
    // Both values at MAXDWORD together with a finite total constant give the return-on-first-byte
    // behaviour the header describes.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = readTimeoutMs;
    if (!::SetCommTimeouts(port, &timeouts)) {
        *error = ::GetLastError();
        return false;
    }
    return true;
}

QSerialPort::SerialPortError CommSettings::openError(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return QSerialPort::DeviceNotFoundError;
    // A port already held elsewhere typically reports one of these.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return QSerialPort::PermissionError;
    default:
        return QSerialPort::OpenError;
    }
}

bool CommSettings::deviceGone(DWORD code)
{
    // Any other code is treated by the caller as an ordinary read error.
    switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}
