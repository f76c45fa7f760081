// The NXTP camera's operations: for each, the order it sends, how the order goes, and the
// texts, in pairs of English and Chinese: refused when not connected, refused for the play
// state, the operation's name (in its failure texts), the success log (Chinese in GBK).
#include "TBX_VPI_NXTP_CameraOps.h"

namespace tbxnxtpops {

// Holds one row per camera operation, and each method reads its row as kOps[kOpName], so a row's
// position must match its index constant. Each row pairs a protocol order code with a Form.
// RunOpBytes sends kPlain rows through PlainOrder without a play check and kPlainPlaying rows with
// one. It sends kReply rows through GenericOrder, which copies the reply back over the body, and
// kGeneric rows through GenericOrder without that copy. kOwn rows serve methods that make their
// own call. GenericOrder builds its refusal texts from the name, so kGeneric and kReply rows leave
// the four refusal slots null.
const OpRow kOps[kOpCount] = {
    // PtzControl
    {ORDER_PTZ,
     Form::kPlainPlaying,
     {"Ptz ctrl no connect camera.", "PTZ控制失败，原因：未连接设备.", "Ptz ctrl fail, no play.",
      "PTZ控制失败，原因：未播放.", "Ptz ctrl", "PTZ控制", "Ptz ctrl success!",
      "PTZ\xBF\xD8\xD6\xC6\xB3\xC9\xB9\xA6!" /* PTZ控制成功! */}},
    // CtrlMediaStream
    {ORDER_CTRL_MEDIA_STREAM,
     Form::kPlainPlaying,
     {"Control media stream no connect camera.", "控制媒体流失败，原因：未连接设备.",
      "Control media stream fail, no play.", "控制媒体流失败，原因：未播放.", "Control media stream",
      "控制媒体流", "Control media stream success!",
      "\xBF\xD8\xD6\xC6\xC3\xBD\xCC\xE5\xC1\xF7\xB3\xC9\xB9\xA6!" /* 控制媒体流成功! */}},
    // OnlyIFrame
    {ORDER_ONLY_I_FRAME,
     Form::kPlainPlaying,
     {"Request only I frame fail, cause: no connect camera.",
      "请求只发I帧或恢复发送全帧失败，原因：未连接设备.", "Request only I frame fail, cause: no play.",
      "请求只发I帧或恢复发送全帧失败，原因：未播放.", "Request only I frame", "请求只发I帧或恢复发送全帧",
      "Request only I frame success!",
      "\xC7\xEB\xC7\xF3\xD6\xBB\xB7\xA2I\xD6\xA1\xBB\xF2\xBB\xD6\xB8\xB4\xB7\xA2\xCB\xCD"
      "\xC8\xAB\xD6\xA1\xB3\xC9\xB9\xA6!" /* 请求只发I帧或恢复发送全帧成功! */}},
    // SwitchChannel
    {ORDER_SWITCH_CHANNEL,
     Form::kPlainPlaying,
     {"Switching channel no connect camera.", "切换通道失败，原因：未连接设备.",
      "Switching channel fail, no play.", "切换通道失败，原因：未播放.", "Switching channel", "切换通道",
      "Switching channel success!", "\xC7\xD0\xBB\xBB\xCD\xA8\xB5\xC0\xB3\xC9\xB9\xA6!" /* 切换通道成功! */}},
    // StartGetAlarmInfo
    {ORDER_START_GET_ALARM,
     Form::kOwn,
     {"Open get alarm no connect camera.", "开启获取报警信息失败，原因：未连接设备.",
      "Open get alarm fail, no play.", "开启获取报警信息失败，原因：未播放.", "Open get alarm",
      "开启获取报警信息",
      "Open get alarm success!", "\xBF\xAA\xC6\xF4\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 开启获取报警信息成功! */}},
    // StopGetAlarmInfo
    {ORDER_STOP_GET_ALARM,
     Form::kOwn,
     {"Stop get alarm no connect camera.", "停止获取报警信息失败，原因：未连接设备.",
      "Stop get alarm fail, no play.", "停止获取报警信息失败，原因：未播放.", "Stop get alarm",
      "停止获取报警信息",
      "Stop get alarm success!", "\xCD\xA3\xD6\xB9\xBB\xF1\xC8\xA1\xB1\xA8\xBE\xAF\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 停止获取报警信息成功! */}},
    // ModifyDevPwd
    {ORDER_MODIFY_DEV_PWD,
     Form::kPlain,
     {"Modify device password no connect camera.", "修改设备密码失败，原因：未连接设备.", "", "",
      "Modify device password", "修改设备密码", "Modify device password success!",
      "\xD0\xDE\xB8\xC4\xC9\xE8\xB1\xB8\xC3\xDC\xC2\xEB\xB3\xC9\xB9\xA6!" /* 修改设备密码成功! */}},
    // SetConfig
    {ORDER_SET_CONFIG,
     Form::kPlain,
     {"Set config no connect camera.", "设置配置失败，原因：未连接设备.", "", "", "Set config", "设置配置",
      "Set config success!", "\xC9\xE8\xD6\xC3\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 设置配置成功! */}},
    // QueryChannelStreamNo
    {ORDER_QUERY_CUR_CHSTREAMNO,
     Form::kOwn,
     {"Query channel stream no no connect camera.", "查询当前通道号和码流号失败，原因：未连接设备.", "", "",
      "Query channel stream no", "查询当前通道号和码流号", "Query channel stream no success!",
      "\xB2\xE9\xD1\xAF\xB5\xB1\xC7\xB0\xCD\xA8\xB5\xC0\xBA\xC5\xBA\xCD\xC2\xEB\xC1\xF7"
      "\xBA\xC5\xB3\xC9\xB9\xA6!" /* 查询当前通道号和码流号成功! */}},
    // Dev_PublicIpAddr
    {ORDER_Dev_PublicIpAddr,
     Form::kOwn,
     {"q dev ip info no connect camera.", "查询设备连接的公网ip信息失败，原因：未连接设备.", "", "",
      "q dev ip info", "查询设备公网ip信息",
      "q dev ip info success!", "\xB2\xE9\xD1\xAF\xC9\xE8\xB1\xB8\xB9\xAB\xCD\xF8ip\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 查询设备公网ip信息成功! */}},
    // ComOpen
    {ORDER_COM_OPEN,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Open com", "打开串口", "Open com success!",
      "\xB4\xF2\xBF\xAA\xB4\xAE\xBF\xDA\xB3\xC9\xB9\xA6!" /* 打开串口成功! */}},
    // ComClose
    {ORDER_COM_CLOSE,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Close com", "关闭串口", "Close com success!",
      "\xB9\xD8\xB1\xD5\xB4\xAE\xBF\xDA\xB3\xC9\xB9\xA6!" /* 关闭串口成功! */}},
    // ComSendData
    {ORDER_COM_SEND_DATA,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Send com data", "发送串口数据", "Send com data success!",
      "\xB7\xA2\xCB\xCD\xB4\xAE\xBF\xDA\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6!" /* 发送串口数据成功! */}},
    // AddUser
    {ORDER_UNS_ADD_USER,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Add user", "增加用户", "Add user success!",
      "\xD4\xF6\xBC\xD3\xD3\xC3\xBB\xA7\xB3\xC9\xB9\xA6!" /* 增加用户成功! */}},
    // DeleteUser
    {ORDER_UNS_DEL_USER,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Delete user", "删除用户", "Delete user success!",
      "\xC9\xBE\xB3\xFD\xD3\xC3\xBB\xA7\xB3\xC9\xB9\xA6!" /* 删除用户成功! */}},
    // GetUserPop
    {ORDER_UNS_GET_USER_POP,
     Form::kReply,
     {nullptr, nullptr, nullptr, nullptr, "Get user pop", "获取用户权限", "Get user pop success!",
      "\xBB\xF1\xC8\xA1\xD3\xC3\xBB\xA7\xC8\xA8\xCF\xDE\xB3\xC9\xB9\xA6!" /* 获取用户权限成功! */}},
    // SetUserPop
    {ORDER_UNS_SET_USER_POP,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Set user pop", "设置用户权限", "Set user pop success!",
      "\xC9\xE8\xD6\xC3\xD3\xC3\xBB\xA7\xC8\xA8\xCF\xDE\xB3\xC9\xB9\xA6!" /* 设置用户权限成功! */}},
    // ImportConfig
    {ORDER_IEC_IMP_CONFIG,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Import config", "导入配置", "Import config success!",
      "\xB5\xBC\xC8\xEB\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 导入配置成功! */}},
    // DevReboot
    {ORDER_RMY_REBOOT,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Reboot", "重启设备", "Reboot success!",
      "\xD6\xD8\xC6\xF4\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!" /* 重启设备成功! */}},
    // DevClose
    {ORDER_RMY_STOP,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "CloseDev", "关闭设备", "CloseDev success!",
      "\xB9\xD8\xB1\xD5\xC9\xE8\xB1\xB8\xB3\xC9\xB9\xA6!" /* 关闭设备成功! */}},
    // QueryDevVerInfo
    {ORDER_DUP_QUERY_DEV_VER_INFO,
     Form::kReply,
     {nullptr, nullptr, nullptr, nullptr, "Query dev ver info", "查询设备版本信息",
      "Query dev ver info success!", "\xB2\xE9\xD1\xAF\xC9\xE8\xB1\xB8\xB0\xE6\xB1\xBE\xD0\xC5\xCF\xA2\xB3\xC9\xB9\xA6!" /* 查询设备版本信息成功! */}},
    // RequestUpgrade
    {ORDER_DUP_REQU_UPGRADE,
     Form::kReply,
     {nullptr, nullptr, nullptr, nullptr, "Request upgrade", "请求升级", "Request upgrade success!",
      "\xC7\xEB\xC7\xF3\xC9\xFD\xBC\xB6\xB3\xC9\xB9\xA6!" /* 请求升级成功! */}},
    // QueryUpgradeProgress
    {ORDER_DUP_QUERY_PROGRESS,
     Form::kReply,
     {nullptr, nullptr, nullptr, nullptr, "Query upgrade progess", "查询升级进度",
      "Query upgrade progess success!",
      "\xB2\xE9\xD1\xAF\xC9\xFD\xBC\xB6\xBD\xF8\xB6\xC8\xB3\xC9\xB9\xA6!" /* 查询升级进度成功! */}},
    // SendUpgradeFileData
    {ORDER_DUP_UPGRADE_DATA,
     Form::kGeneric,
     {nullptr, nullptr, nullptr, nullptr, "Send upgrade file data", "发送升级文件数据",
      "Send upgrade file data success!", "\xB7\xA2\xCB\xCD\xC9\xFD\xBC\xB6\xCE\xC4\xBC\xFE\xCA\xFD\xBE\xDD\xB3\xC9\xB9\xA6!" /* 发送升级文件数据成功! */}},
    // StartPlayFile
    {ORDER_START_PLAY_RECFILE,
     Form::kOwn,
     {"Video file playback no connect camera.", "开始录像文件回放失败，原因：未连接设备.",
      "Video file playback fail, playing.", "开始录像文件回放失败，原因：正在播放.", "Video file playback",
      "录像文件回放",
      "Video file playback success!", "\xBF\xAA\xCA\xBC\xC2\xBC\xCF\xF1\xCE\xC4\xBC\xFE\xBB\xD8\xB7\xC5\xB3\xC9\xB9\xA6!" /* 开始录像文件回放成功! */}},
    // StartPlaybackByTimeSect
    {ORDER_PLAYBACK_BY_TIMESECT,
     Form::kOwn,
     {"Start time sect playback no connect camera.", "开始按时间段回放录像失败，原因：未连接设备.",
      "Start time sect playback fail, playing.", "开始按时间段回放录像失败，原因：正在播放.",
      "Start time sect playback", "按时间段回放录像", "According to the time of the replay successful start!",
      "\xBF\xAA\xCA\xBC\xB0\xB4\xCA\xB1\xBC\xE4\xB6\xCE\xBB\xD8\xB7\xC5\xC2\xBC\xCF\xF1"
      "\xB3\xC9\xB9\xA6!" /* 开始按时间段回放录像成功! */}},
    // StartTalk
    {ORDER_START_TALK,
     Form::kOwn,
     {"Start talk no connect camera.", "开始语音对讲失败，原因：未连接设备.",
      "Start talk failure, reason: No open Preview.", "开始语音对讲失败，原因：未打开预览.", "Start talk",
      "开始语音对讲", "Start talk success!",
      "\xBF\xAA\xCA\xBC\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xB3\xC9\xB9\xA6!" /* 开始语音对讲成功! */}},
    // StopTalk
    {ORDER_STOP_TALK,
     Form::kOwn,
     {"Stop talk no connect camera.", "停止语音对讲失败，原因：未连接设备.",
      "Stop talk failure, reason: No open Preview.", "停止语音对讲失败，原因：未打开预览.", "Stop talk",
      "停止语音对讲", "Stop talk success!",
      "\xCD\xA3\xD6\xB9\xD3\xEF\xD2\xF4\xB6\xD4\xBD\xB2\xB3\xC9\xB9\xA6!" /* 停止语音对讲成功! */}},
    // RequForceIFrame
    {ORDER_FORCE_I_FRAME,
     Form::kOwn,
     {"Request send I frame no connect camera.", "请求强制发送I帧失败，原因：未连接设备.",
      "Request send I frame fail, no play.", "请求强制发送I帧失败，原因：未播放.", "", "", "", ""}},
    // GetVideoQualityCapList
    {ORDER_GET_VIDEO_QUALITY_CAP,
     Form::kOwn,
     {"Get video quality cap list fail, cause: no no connect camera.",
      "获取视频质量等级能力列表失败，原因：未连接设备.", "Get video quality cap list fail, cause: no play.",
      "获取视频质量等级能力列表失败，原因：未播放.", "Get video quality cap list", "获取视频质量等级能力列表",
      "Get video quality cap list success!",
      "\xBB\xF1\xC8\xA1\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xC4\xDC\xC1\xA6"
      "\xC1\xD0\xB1\xED\xB3\xC9\xB9\xA6!" /* 获取视频质量等级能力列表成功! */}},
    // GetCurVideoQualityLevel
    {ORDER_GET_VIDEO_QUALITY_LEVEL,
     Form::kOwn,
     {"Get video quality level fail, cause: no no connect camera.",
      "获取当前视频质量等级失败，原因：未连接设备.", "Get video quality level fail, cause: no play.",
      "获取当前视频质量等级失败，原因：未播放.", "Get video quality level", "获取当前视频质量等级",
      "Get video quality level success!",
      "\xBB\xF1\xC8\xA1\xB5\xB1\xC7\xB0\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6"
      "\xB3\xC9\xB9\xA6!" /* 获取当前视频质量等级成功! */}},
    // SetVideoQualityLevel
    {ORDER_SET_VIDEO_QUALITY_LEVEL,
     Form::kPlainPlaying,
     {"Set video quality level fail, cause: no no connect camera.", "设置视频质量等级失败，原因：未连接设备.",
      "Set video quality level fail, cause: no play.", "设置视频质量等级失败，原因：未播放.",
      "Set video quality level", "设置视频质量等级",
      "Set video quality level success!", "\xC9\xE8\xD6\xC3\xCA\xD3\xC6\xB5\xD6\xCA\xC1\xBF\xB5\xC8\xBC\xB6\xB3\xC9\xB9\xA6!" /* 设置视频质量等级成功! */}},
    // GetConfig
    {ORDER_GET_CONFIG,
     Form::kOwn,
     {"Get config no connect camera.", "获取配置失败，原因：未连接设备.", "", "", "Get config", "获取配置",
      "Get config success!", "\xBB\xF1\xC8\xA1\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 获取配置成功! */}},
    // GetDefConfig
    {ORDER_GET_DEF_CONFIG,
     Form::kOwn,
     {"Get default config no connect camera.", "获取缺省配置失败，原因：未连接设备.", "", "",
      "Get default config", "获取缺省配置", "Get default config success!",
      "\xBB\xF1\xC8\xA1\xC8\xB1\xCA\xA1\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 获取缺省配置成功! */}},
    // ExportConfig
    {ORDER_IEC_EXP_CONFIG,
     Form::kOwn,
     {"Export config no connect camera.", "导出配置失败，原因：未连接设备.", "", "", "Export config",
      "导出配置", "Export config success!",
      "\xB5\xBC\xB3\xF6\xC5\xE4\xD6\xC3\xB3\xC9\xB9\xA6!" /* 导出配置成功! */}},
    // QueryAbility
    {ORDER_RMY_QUERY_ABILITY,
     Form::kOwn,
     {"Query ability no connect camera.", "查询能力集失败，原因：未连接设备.", "", "", "Query ability",
      "查询能力集", "Query ability success!",
      "\xB2\xE9\xD1\xAF\xC4\xDC\xC1\xA6\xBC\xAF\xB3\xC9\xB9\xA6!" /* 查询能力集成功! */}},
    // CallCustomFunc
    {ORDER_CUSTOM,
     Form::kOwn,
     {"Call custom func no connect camera.", "调用定制功能失败，原因：未连接设备.", "", "", "Custom", "定制",
      "Call custom func success!",
      "\xB5\xF7\xD3\xC3\xB6\xA8\xD6\xC6\xB9\xA6\xC4\xDC\xB3\xC9\xB9\xA6!" /* 调用定制功能成功! */}},
    // TimerSnapshot
    {ORDER_TIMER_SNAPSHOT,
     Form::kOwn,
     {"timer snapshot no connect camera.", "timer snapshot no connect camera.", "", "", "timer snapshot",
      "timer snapshot", "timer snapshot success!", "timer snapshot success!"}},
    // RecFile_StartDown
    {ORDER_REC_DOWNLOAD_START,
     Form::kOwn,
     {"Start download file no connect camera.", "开始下载文件失败，原因：未连接设备.", "", "",
      "Start download file", "开始下载文件", "Start download file success!",
      "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 开始下载文件成功! */}},
    // RecFile_StopDown
    {ORDER_REC_DOWNLOAD_STOP,
     Form::kOwn,
     {"Stop download file no connect camera.", "停止下载文件失败，原因：未连接设备.", "", "",
      "Stop download file", "停止下载文件", "Stop download file success!",
      "\xCD\xA3\xD6\xB9\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE\xB3\xC9\xB9\xA6!" /* 停止下载文件成功! */}},
};

} // namespace tbxnxtpops
