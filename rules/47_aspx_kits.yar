/*
  ASP.NET shells (aspx, ashx, asmx) by technique: processes started for the request, code
  compiled, loaded or evaluated at run time (Assembly.Load, JScript eval, code providers), fixed-key
  loaders that decrypt request bytes into an assembly, file managers, writers and uploaders,
  database consoles and socket tunnels.

  scan 1: the page serves an intruder (cleaned by hand).
*/

rule aspx_process_start
{
    meta:
        description = "ASP.NET page starting processes (cmd.exe, PowerShell or a command from the request)"
        scan = 1
    strings:
        $psi = /\bProcessStartInfo\b/
        $start = /Process\s*\.\s*Start\s*\(/ nocase
        $newproc = /new\s+(System\.Diagnostics\.)?Process\s*\(\s*\)|New\s+(System\.Diagnostics\.)?Process\s*$/ nocase
        $file = /\.FileName\s*=/ nocase
        $shell = /["'](cmd(\.exe)?|powershell(\.exe)?|c:\\\\windows\\\\system32\\\\cmd\.exe)["']\s*[,)]/ nocase
        $redirect = /RedirectStandardOutput\s*=\s*true/ nocase
        $req = /Request\s*(\.\s*(Form|QueryString|Item|Params))?\s*[\(\[]/ nocase
        $ctl = /\w{1,30}\.Text\b/
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice|[Cc][Oo][Nn][Tt]rol)\b/ nocase
        $psi_var = /ProcessStartInfo\s*\(\s*[\w.]{1,30}\s*(,\s*[\w.]{1,30}\s*)?\)/
        $psi_args = /ProcessStartInfo\s*\(\s*"[\w.]{1,30}"\s*,\s*[^)\r\n]{0,80}\+/
        $webmethod = "[WebMethod" ascii
    condition:
        $dir and ($psi or $start or $newproc) and ($shell or ($file and $redirect and ($req or $ctl)) or ($psi_var and ($redirect or $req or $webmethod)) or ($psi_args and $redirect and $req))
}

rule aspx_encrypted_loader
{
    meta:
        description = "ASP.NET loader decrypting request bytes with a fixed key and loading them as an assembly"
        scan = 1
    strings:
        $crypt = /(RijndaelManaged|AesManaged|Aes\.Create|DESCryptoServiceProvider|TripleDES)\s*\(?/ nocase
        $decryptor = /CreateDecryptor\s*\(/
        $asm = /Assembly\s*\.\s*Load\s*\(|\.Load\s*\(\s*\w{1,20}\s*\)|\bLoad\s*\(\s*\w{1,20}\s*\)/
        $req = /Request\s*(\.\s*(Form|Item|BinaryRead|InputStream))?\s*[\(\[]|Request\.InputStream|Request\.BinaryRead/ nocase
        $key = /string\s+key\s*=\s*"[0-9a-f]{16}"/
    condition:
        $crypt and $decryptor and $req and ($asm or $key)
}

rule aspx_runtime_code
{
    meta:
        description = "ASP.NET page evaluating, compiling or loading code taken from the request"
        scan = 1
    strings:
        $lang_js = /Language\s*=\s*["']?JScript/ nocase
        $eval = /\beval\s*\([^;)\n]{0,120}(Request|unsafe|FromBase64String)/ nocase
        $unsafe1 = /["']unsafe["']/ nocase
        $unsafe2 = "\\x75\\x6E\\x73\\x61" nocase
        $asm = /Assembly\s*\.\s*(Load|LoadFrom|LoadFile)\s*\(/ nocase
        $create = /\.CreateInstance\s*\(/
        $compile = /CompileAssemblyFrom(Source|File)\s*\([^;]{0,160}Request/ nocase
        $req = /Request\s*(\.\s*(Form|QueryString|Item|Params|BinaryRead|InputStream|Files))?\s*[\(\[]|Request\.InputStream|Request\.BinaryRead/ nocase
        $b64 = /FromBase64String\s*\(/ nocase
        $xslt = "msxsl:script" ascii nocase
    condition:
        ($lang_js and $eval and ($unsafe1 or $unsafe2 or $req or $b64)) or ($xslt and $eval and $req) or ($asm and ($create or $b64) and ($req or $b64)) or $compile
}

rule aspx_file_manager
{
    meta:
        description = "ASP.NET file manager: lists, writes and deletes files and folders named by the request"
        scan = 1
    strings:
        $dirinfo = /new\s+(System\.IO\.)?DirectoryInfo\s*\(/ nocase
        $files = /\.Get(Files|Directories|LogicalDrives)\s*\(/ nocase
        $del = /(File|Directory)\s*\.\s*(Delete|Move|Copy)\s*\(|\.Delete\s*\(\s*(true)?\s*\)/ nocase
        $write = /(File\s*\.\s*(WriteAll\w{1,10}|Create|AppendAll\w{1,10})|new\s+(System\.IO\.)?(StreamWriter|FileStream))\s*\(|\.SaveAs\s*\(/ nocase
        $req = /Request\s*(\.\s*(Form|QueryString|Item|Params))?\s*[\(\[]/ nocase
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        $dir and $dirinfo and $files and $del and $write and $req
}

rule aspx_request_file_writer
{
    meta:
        description = "Small ASP.NET page writing request data into a file named by the request, or saving any upload"
        scan = 1
    strings:
        $writer = /new\s+(System\.IO\.)?(StreamWriter|FileStream)\s*\(\s*(Server\.MapPath\s*\()?\s*(context\.)?Request/ nocase
        $write_all = /File\s*\.\s*(WriteAll\w{1,10}|AppendAll\w{1,10})\s*\(\s*(Server\.MapPath\s*\()?\s*(context\.)?Request/ nocase
        $saveas = /\.SaveAs\s*\(\s*(Server\.MapPath\s*\()?\s*(context\.)?Request/ nocase
        $files = /Request\s*\.\s*Files\s*[\[\(]/ nocase
        $saveany = /\.SaveAs\s*\(/ nocase
        $path = /Server\.MapPath|Request\s*(\.\s*(Form|QueryString|Params|Item))?\s*[\(\[]/ nocase
    condition:
        filesize < 16KB and ($writer or $write_all or $saveas or ($files and $saveany and $path and filesize < 6KB))
}

rule aspx_database_console
{
    meta:
        description = "ASP.NET database console: runs request-supplied SQL over a request-supplied connection"
        scan = 1
    strings:
        $conn = /new\s+(System\.Data\.\w{1,20}\.)?(SqlConnection|OleDbConnection|OdbcConnection|MySqlConnection)\s*\(/ nocase
        $cmd = /new\s+(System\.Data\.\w{1,20}\.)?(SqlCommand|OleDbCommand|OdbcCommand|SqlDataAdapter|OleDbDataAdapter)\s*\(/ nocase
        $exec = /\.(ExecuteReader|ExecuteNonQuery|Fill)\s*\(/ nocase
        $ui = /\w{1,30}\.Text\b|Request\s*(\.\s*(Form|QueryString|Item|Params))?\s*[\(\[]/ nocase
        $sysobj = /sysobjects|sysdatabases|xp_cmdshell|information_schema|sp_oacreate|MSysObjects/ nocase
        $conn_text = /ConnectionString\s*=\s*\w{1,30}\.Text\b|Connection\s*\(\s*\w{1,30}\.Text\s*\)/ nocase
        $sql_text = /CommandText\s*=\s*\w{1,30}\.Text\b|Command\s*\(\s*\w{1,30}\.Text\s*,|DataAdapter\s*\(\s*\w{1,30}\.Text\s*,/ nocase
    condition:
        ($conn and $cmd and $exec and $ui and $sysobj) or ($conn_text and $sql_text)
}

rule aspx_socket_tunnel
{
    meta:
        description = "ASP.NET tunnel or port scanner: opens sockets for hosts and ports named by the request"
        scan = 1
    strings:
        $sock = /new\s+(System\.Net\.Sockets\.)?(Socket|TcpClient)\s*\(/ nocase
        $connect = /\.(Connect|BeginConnect)\s*\(/
        $req = /Request\s*(\.\s*(Form|QueryString|Item|Params|Headers))?\s*[\(\[]|QueryString\.Get\s*\(/ nocase
        $hdr = /Headers\s*\[\s*["']X-[A-Za-z-]{2,20}["']\s*\]|["'](CONNECT|FORWARD|READ|DISCONNECT)["']/
        $ui = /\w{1,30}\.Text\b/
    condition:
        $sock and $connect and ($hdr or ($req and $ui) or $req)
}

rule aspx_powershell_runspace
{
    meta:
        description = "ASP.NET page running PowerShell in a runspace or through its host"
        scan = 1
    strings:
        $rs = /RunspaceFactory\s*\.\s*CreateRunspace|PowerShell\s*\.\s*Create\s*\(/ nocase
        $ps = /["']powershell(\.exe)?["']/ nocase
        $script_req = /\.(AddScript|AddCommand|CreatePipeline)\s*\([^;]{0,120}(Request|\.Text\b)/ nocase
        $ps_req = /["']powershell(\.exe)?["'][^;]{0,200}(Request|\.Text\b)/ nocase
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        $dir and (($rs and $script_req) or ($ps and $ps_req))
}

rule aspx_control_file_writer
{
    meta:
        description = "ASP.NET page writing the text of one form field into a file named by another"
        scan = 1
    strings:
        $open = /new\s+(System\.IO\.)?(StreamWriter|FileInfo|FileStream)\s*\(\s*(this\.)?\w{1,30}\.Text\b/
        $write = /\.Write(Line)?\s*\(\s*(this\.)?\w{1,30}\.Text\s*\)/
    condition:
        filesize < 64KB and $open and $write
}

rule aspx_server_page_dropper
{
    meta:
        description = "ASP.NET code writing a new server page whose text it carries or takes from the request"
        scan = 1
    strings:
        $create = /(File\s*\.\s*(CreateText|WriteAllText|AppendAllText)|new\s+(System\.IO\.)?StreamWriter)\s*\(\s*(context\.|HttpContext\.Current\.)?Server\.MapPath\s*\(\s*"[^"\r\n]{1,60}\.(aspx?|ashx|asmx|asa|cer|cdx|php|jsp)"/ nocase
        $body_tag = /\.Write(Line)?\s*\(\s*"[^"\r\n]{0,20}(<%|<!--\s*#include)/ nocase
        $body_req = /\.Write(Line)?\s*\(\s*(context\.)?Request/ nocase
        $carried = /"[^"\r\n]{0,80}(eval|execute)\s*\(?\s*Request/ nocase
    condition:
        filesize < 16KB and $create and ($body_tag or $body_req or $carried)
}

rule aspx_request_file_transfer
{
    meta:
        description = "ASP.NET page sending any file the request names and listing any folder it names"
        scan = 1
    strings:
        $send = /Response\s*\.\s*(WriteFile|TransmitFile)\s*\(\s*\w{1,30}\s*\)/
        $list = /\.Get(Files|Directories|LogicalDrives)\s*\(/
        $req_file = /Request(\.Params|\.QueryString|\.Form)?\s*\[\s*"(file|path|f|filename)"\s*\]/ nocase
        $req_dir = /Request(\.Params|\.QueryString|\.Form)?\s*\[\s*"(dir|directory|folder|path|d)"\s*\]/ nocase
    condition:
        filesize < 32KB and $send and $list and $req_file and $req_dir
}

rule aspx_self_folder_uploader
{
    meta:
        description = "ASP.NET page storing any uploaded file under its own name next to the page"
        scan = 1
    strings:
        $files = /Request\s*\.\s*Files\s*\[/
        $name = /Path\s*\.\s*GetFileName\s*\(\s*\w{1,30}\s*\.\s*FileName\s*\)/
        $here = /Request\s*\.\s*PhysicalPath|Server\s*\.\s*MapPath\s*\(\s*"\.?\/?"\s*\)/
        $store = /\.SaveAs\s*\(|new\s+(System\.IO\.)?FileStream\s*\(/
        $op = /Request\s*(\.\s*(Params|QueryString|Form))?\s*\[\s*"\w{1,20}"\s*\]\s*==\s*"upload"/
    condition:
        filesize < 16KB and $files and $name and $here and $store and $op
}

rule aspx_packet_sniffer
{
    meta:
        description = "ASP.NET page capturing the server's network traffic on a raw socket"
        scan = 1
    strings:
        $raw = /SocketType\s*\.\s*Raw/
        $all = /IOControlCode\s*\.\s*ReceiveAll|SIO_RCVALL/
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        $dir and $raw and $all
}

rule aspx_database_login_console
{
    meta:
        description = "ASP.NET database console logging in with credentials typed into the page and browsing its tables"
        scan = 1
    strings:
        $conn = /(Sql|MySql|OleDb|Odbc|Npgsql|Oracle)Connection\b/
        $cred = /(pwd|password)\s*=\s*"\s*\+\s*(this\.)?[\w.]{1,40}/ nocase
        $browse1 = /"\s*select\s+\*\s+from\s+"\s*\+/ nocase
        $browse2 = /sp_stored_procedures|sp_sproc_columns|sp_tables|sp_databases|show\s+(databases|tables)|information_schema\.(tables|columns)|sysobjects|sysdatabases/ nocase
        $ui = /\w{1,30}\.Text\b|Request\s*(\.\s*(Form|QueryString|Params|Item))?\s*\[/
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        filesize < 128KB and $dir and $conn and $cred and any of ($browse*) and $ui
}

rule aspx_registry_walker
{
    meta:
        description = "ASP.NET page walking every registry hive of the server to harvest paths and settings"
        scan = 1
    strings:
        $h1 = "Registry.ClassesRoot"
        $h2 = "Registry.CurrentUser"
        $h3 = "Registry.LocalMachine"
        $h4 = "Registry.Users"
        $h5 = "Registry.CurrentConfig"
        $enum = /\.Get(ValueNames|SubKeyNames)\s*\(/
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        $dir and 4 of ($h*) and $enum
}

rule aspx_writable_folder_scanner
{
    meta:
        description = "ASP.NET page walking the folders of the server and probing each one for write access"
        scan = 1
    strings:
        $walk = /\.GetDirectories\s*\(/
        $probe = /File\s*\.\s*(Create|WriteAllText)\s*\(\s*\w{1,30}\.FullName\s*\+\s*"[^"\r\n]{1,30}"/
        $remove = /File\s*\.\s*Delete\s*\(\s*\w{1,30}\.FullName\s*\+\s*"[^"\r\n]{1,30}"/
    condition:
        filesize < 64KB and $walk and $probe and $remove
}

rule aspx_utf16_shell_page
{
    meta:
        description = "Server page saved as UTF-16 that starts processes or the Windows shell"
        scan = 1
    strings:
        $dir = /<%[ \t]{0,2}@\s*(Page|WebHandler|WebService|Language)/ wide nocase
        $req = "Request" wide
        $x1 = "WScript.Shell" wide nocase
        $x2 = "ProcessStartInfo" wide
        $x3 = "cmd.exe" wide nocase
        $x4 = "Process.Start" wide
        $x5 = "StandardOutput" wide
    condition:
        uint16(0) == 0xFEFF and $dir and $req and 2 of ($x*)
}

rule aspx_mysql_table_browser
{
    meta:
        description = "ASP.NET database manager browsing the keys and rows of any table the request names"
        scan = 1
    strings:
        $conn = /(Sql|MySql|OleDb|Odbc|Npgsql)Connection\b/
        $rows = /[Ff][Rr][Oo][Mm]\s+"\s*\+\s*Request\s*(\.\s*(QueryString|Form|Params))?\s*\[/
        $schema = /"\s*show\s+(keys|fields|columns|index)\s+from\s+"\s*\+/ nocase
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        filesize < 256KB and $dir and $conn and $rows and $schema
}

rule aspx_sniffer_page
{
    meta:
        description = "ASP.NET packet-sniffer page: binds to a server address and captures FTP passwords, posted form data or mail"
        scan = 1
    strings:
        $bind = /Bind\s?IP/ nocase
        $ftp = /FTP\s+Pass(word)?/ nocase
        $post = "Post Data"
        $smtp = /SMTP\s+Data/ nocase
        $port1 = "FilterPort"
        $port2 = "Filter Port"
        $dir = /<%[ \t]{0,2}@\s*([Pp][Aa][Gg][Ee]|[Ww][Ee][Bb][Hh]andler|[Ww][Ee][Bb][Ss]ervice)\b/ nocase
    condition:
        filesize < 128KB and $dir and $bind and $ftp and ($post or $smtp) and any of ($port*)
}
