#pragma once
// What the CD information control `cDiscora` offers its hosts: its identity (type library,
// class, interfaces, ProgID), the dispatch identifiers of its members and events, and the
// texts of its events. Hosts create it by ProgID and call it by dispatch identifier through
// platform/automation; the library and every host take these values from here only.

#include "platform/automation/automation.h"

namespace discora {

// Identity of the control.
inline constexpr char kTypeLibraryName[] = "Discora_AX";
inline constexpr char kTypeLibraryId[] = "{DA8488D9-4975-414F-80FA-C967B117B937}";  // version 1.0, locale 1033
inline constexpr int kTypeLibraryMajor = 1;
inline constexpr int kTypeLibraryMinor = 0;
inline constexpr int kTypeLibraryLocale = 1033;
inline constexpr char kClassId[] = "{74480AD5-6990-4FC4-8D09-8DAF5CD291FF}";             // coclass cDiscora
inline constexpr char kDefaultInterfaceId[] = "{F5C46473-8F2E-447F-88E5-1870E8C429FB}";  // _cDiscora (dual)
inline constexpr char kEventInterfaceId[] = "{5A3A6B2C-ED69-44F1-9489-390F376AD6C9}";    // __cDiscora (source)
inline constexpr char kProgId[] = "Discora_AX.cDiscora";

// Members of the default interface `_cDiscora`.
namespace dispid {
inline constexpr automation::DispId IsConnected = 0x60030007;  // () As Boolean
inline constexpr automation::DispId Init = 0x6003000B;         // () As Long
inline constexpr automation::DispId DeInit = 0x6003000C;       // () As Variant
inline constexpr automation::DispId Cancel = 0x6003000D;       // () As Long
inline constexpr automation::DispId Query = 0x60030010;        // () As Boolean
inline constexpr automation::DispId SetDrive = 0x60030012;     // (sDrive As String) As Boolean
// Write-only properties.
inline constexpr automation::DispId TimeOut = 0x68030006;          // Long, seconds
inline constexpr automation::DispId DataBaseServer = 0x68030005;   // String
inline constexpr automation::DispId DataBasePort = 0x68030004;     // Integer
inline constexpr automation::DispId DataBaseUser = 0x68030003;     // String
inline constexpr automation::DispId DataBaseHost = 0x68030002;     // String
inline constexpr automation::DispId DataBaseClient = 0x68030001;   // String
inline constexpr automation::DispId DataBaseVersion = 0x68030000;  // String
}  // namespace dispid

// Events of the source interface `__cDiscora`, in this order.
namespace eventid {
inline constexpr automation::DispId Done = 1;
inline constexpr automation::DispId Error = 2;    // (lErrNum As Long, sErrDescription As String)
inline constexpr automation::DispId State = 3;    // (State As String)
inline constexpr automation::DispId CDDBID = 4;   // (sID As String)
inline constexpr automation::DispId Artist = 5;   // (artistname As String)
inline constexpr automation::DispId Album = 6;    // (AlbumName As String)
inline constexpr automation::DispId Track = 7;    // (artistname As String, TrackNumber As Integer, TrackName As String)
inline constexpr automation::DispId AllData = 8;  // (ByRef sAllData As String)
}  // namespace eventid

// The Error events' own numbers and texts.
inline constexpr qint32 kErrNoInterfaces = 1;
inline constexpr char kNoInterfacesText[] = "No interfaces found.";
inline constexpr qint32 kErrQueryFailed = 2;
inline constexpr char kQueryFailedText[] = "Query failed";

}  // namespace discora
