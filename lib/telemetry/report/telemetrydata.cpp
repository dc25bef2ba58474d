/*
 * Turns a report's nine texts into the flat JSON object that postTelemetry serialises. Each value
 * is a plain string under a fixed snake_case key, the names the report server receives.
 */
#include "telemetry/report/telemetrydata.h"

QJsonObject TelemetryData::toJson() const
{
    return QJsonObject{
        {QStringLiteral("ip_address"), ipAddress},
        {QStringLiteral("os_info"), osInfo},
        {QStringLiteral("computer_info"), computerInfo},
        {QStringLiteral("ftdi_serial"), ftdiSerial},
        {QStringLiteral("analyzer_version"), analyzerVersion},
        {QStringLiteral("analyzer_serial"), analyzerSerial},
        {QStringLiteral("analyzer_code"), analyzerCode},
        {QStringLiteral("frontend_version"), frontendVersion},
        {QStringLiteral("backend_version"), backendVersion},
    };
}
