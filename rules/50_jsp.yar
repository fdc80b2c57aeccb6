/*
  JSP backdoors: request parameters handed to Runtime.exec or ProcessBuilder, and class loaders
  that define classes from bytes sent in the request.
*/

rule jsp_shell_command_console
{
    meta:
        description = "JSP command console: runs a command from the request and returns its output"
        scan = 6
    strings:
        $exec_req = /(Runtime\.getRuntime\s*\(\s*\)\s*\.exec|new\s+ProcessBuilder)\s*\([^;]{0,120}request\.getParameter\s*\(/
        $exec = /(Runtime\.getRuntime\s*\(\s*\)\s*\.exec|new\s+ProcessBuilder)\s*\(/
        $shell = /"(\/bin\/(ba)?sh|cmd(\.exe)?|bash)"\s*,\s*"(-c|\/c)"/
        $param = /request\.getParameter\s*\(/
        $output = /\.getInputStream\s*\(\s*\)/
    condition:
        filesize < 400KB and $output and ($exec_req or ($exec and $shell and $param))
}

rule jsp_shell_class_loader
{
    meta:
        description = "JSP loader: defines and runs a class from bytes sent in the request"
        scan = 6
    strings:
        $define = /\bdefineClass\s*\(/
        $loader = "ClassLoader"
        $req = /request\.(getReader|getInputStream|getParameter|getHeader)\s*\(/
        $b64 = /(Base64\.getDecoder\s*\(\s*\)|BASE64Decoder\s*\(\s*\)|\.decodeBuffer\s*\(|DatatypeConverter\.parseBase64Binary\s*\(|Base64\.decode(Base64)?\s*\()/
    condition:
        filesize < 400KB and $define and $loader and $req and $b64
}

rule jsp_shell_file_writer
{
    meta:
        description = "JSP file writer: writes request data into a file named by the request"
        scan = 6
    strings:
        $writer = /new\s+(java\.io\.)?(FileOutputStream|FileWriter|PrintWriter)\s*\([^;]{0,120}request\.getParameter\s*\(/
        $data = /\.write\s*\(\s*request\.getParameter\s*\(/
    condition:
        filesize < 64KB and $writer and $data
}

rule jsp_oneshot_exec_request
{
    meta:
        description = "JSP one-liner running a command taken from the request"
        scan = 5
    strings:
        $tagged = /<%=?\s*(Runtime\.getRuntime\s*\(\s*\)\s*\.exec|new\s+ProcessBuilder)\s*\(\s*request\.getParameter\s*\(\s*"[^"\n]{1,40}"\s*\)\s*\)(\s*\.start\s*\(\s*\))?\s*;?\s*%>/
    condition:
        $tagged
}

rule jsp_backdoor_exec_request
{
    meta:
        description = "JSP code runs a command taken from the request"
        scan = 1
    strings:
        $exec_req = /(Runtime\.getRuntime\s*\(\s*\)\s*\.exec|new\s+ProcessBuilder)\s*\([^;]{0,120}request\.getParameter\s*\(/
    condition:
        $exec_req
}
