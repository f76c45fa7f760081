// Device texts of the HZXM configuration tests: the JSON the device sends for each setting, in
// the shapes the packet parser reads, and a jsoncpp reading of the texts the module sends.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hzxmcfg {

// Reply texts: { "Name" : name, name : value, "Ret" : 100, "SessionID" : ... }.
std::string Reply(const std::string& name, const std::string& value, int ret = 100);
// The value of a setting as the device keeps it.
std::string MotionValue(bool snap = false);
std::string LocalAlarmValue();
std::string EmailValue(const std::string& title = "Alarm");
std::string EncodeValue(int channels, const std::string& mainCompression = "H.264");
std::string WidgetValue(int channels);
std::string CameraParamValue();
std::string WifiValue(const std::string& ssid = "home-net");
std::string DhcpValue(bool eth2);
std::string NetCommonValue();

// jsoncpp's reading of a text; null value when it does not parse.
Json::Value Parse(const std::string& text);

// A set order of in_iLen bytes for the function id with the record bytes from offset 36.
std::vector<uint8_t> SetOrder(uint32_t cam, uint32_t trans, int funcId, const std::vector<uint8_t>& record);
std::vector<uint8_t> GetOrder(uint32_t cam, uint32_t trans, int funcId, size_t len = 36,
                              int32_t channel = -1);

} // namespace hzxmcfg
