#pragma once
// What the converter control `cWavomat` offers its hosts: its ProgID, the dispatch identifiers
// of its members and events, and its enumerations. Hosts create it by ProgID and call it by
// dispatch identifier through platform/automation.

#include "platform/automation/automation.h"

namespace wavomat {

inline constexpr char kProgId[] = "Wavomat_ActiveX.cWavomat";

// Members of the dispatch interface `_cWavomat`.
namespace dispid {
inline constexpr automation::DispId SourceFile = 0x6803001C;
inline constexpr automation::DispId Destination = 0x6803001B;
inline constexpr automation::DispId Tag_Title = 0x6803001A;
inline constexpr automation::DispId Tag_Album = 0x68030019;
inline constexpr automation::DispId Tag_Artist = 0x68030018;
inline constexpr automation::DispId Tag_SongYear = 0x68030017;
inline constexpr automation::DispId Tag_Genre = 0x68030016;
inline constexpr automation::DispId Tag_Comment = 0x68030015;
inline constexpr automation::DispId Tag_TrackNumber = 0x68030014;
inline constexpr automation::DispId CopySourceTags = 0x68030013;
inline constexpr automation::DispId ConvertTo = 0x68030012;
inline constexpr automation::DispId Info_Bitrate = 0x68030011;
inline constexpr automation::DispId Info_BitsPerSample = 0x68030010;
inline constexpr automation::DispId Info_Channels = 0x6803000F;
inline constexpr automation::DispId Info_Duration = 0x6803000E;
inline constexpr automation::DispId Info_Samplerate = 0x6803000D;
inline constexpr automation::DispId Cancel = 0x6003001D;
inline constexpr automation::DispId ConvertX = 0x6003001E;
inline constexpr automation::DispId CloseFile = 0x6003001F;
inline constexpr automation::DispId MP3_VBR = 0x6803000C;
inline constexpr automation::DispId MP3_Bitrate = 0x6803000B;
inline constexpr automation::DispId MP3_MaxVBR = 0x6803000A;
inline constexpr automation::DispId MP3_VBRQuality = 0x68030009;
inline constexpr automation::DispId CompressionLevel_APE = 0x68030008;
inline constexpr automation::DispId WMA_Codec = 0x68030007;
inline constexpr automation::DispId WMA_Format = 0x68030006;
inline constexpr automation::DispId WMACodecs = 0x60030028;
inline constexpr automation::DispId WMACodecFormats = 0x60030029;
inline constexpr automation::DispId WAV_SampleRate = 0x68030005;
inline constexpr automation::DispId WAV_BitsPerSample = 0x68030004;
inline constexpr automation::DispId WAV_Cahnnels = 0x68030003;
inline constexpr automation::DispId OGG_Mode = 0x68030002;
inline constexpr automation::DispId OGG_BitrateNominal = 0x68030001;
inline constexpr automation::DispId OGG_Quality = 0x68030000;
inline constexpr automation::DispId Init = 0x60030030;
inline constexpr automation::DispId DeInit = 0x60030031;
inline constexpr automation::DispId GetAudioInfo = 0x60030032;
inline constexpr automation::DispId OpenFile = 0x60030033;
inline constexpr automation::DispId Convert = 0x60030036;
inline constexpr automation::DispId ShowAboutBox = -552;
}  // namespace dispid

// Events of the source interface `__cWavomat`.
namespace eventid {
inline constexpr automation::DispId Progress = 1;  // (ByRef lPercent As Long)
inline constexpr automation::DispId Done = 2;
inline constexpr automation::DispId Stoped = 3;
inline constexpr automation::DispId Error = 4;     // (ByRef lErrNum As Long, ByRef sErrDescription As String)
}  // namespace eventid

// eConvertTo
enum eConvertTo : qint16 {
    CONVERT_TO_WAV = 1,
    CONVERT_TO_MP3 = 2,
    CONVERT_TO_WMA = 3,
    CONVERT_TO_OGG = 4,
    CONVERT_TO_APE = 5,
};

// eOGG_MODE
enum eOGG_MODE : qint32 {
    Quality = 1,
    Bitrate = 2,
};

}  // namespace wavomat
