/*
  Web-server configuration backdoors: per-directory files that make the server run images or
  text as PHP or CGI, run the configuration file itself, or prepend code to every page;
  server-side includes running commands from the request; IIS configuration files that run their
  own server code.
*/

rule htaccess_php_handler_for_static_files
{
    meta:
        description = "Per-directory configuration runs images or text files as PHP"
        scan = 1
    strings:
        $type = /(AddType|AddHandler)\s+application\/x-httpd-php\w{0,8}\s+[^\n]{0,80}\.(jpe?g|png|gif|ico|bmp|txt|log)\b/ nocase
        $set = /<Files(Match)?\s+[^>\n]{0,80}\.\(?[a-z|]{0,40}(jpe?g|png|gif|ico|bmp|txt|log)[^>\n]{0,30}>\s*(SetHandler|ForceType)\s+application\/x-httpd-php/ nocase
        $prepend = /php_value\s+auto_(prepend|append)_file\s+["']?(data:|php:\/\/|https?:\/\/|ftp:\/\/|\/tmp\/|\/var\/tmp\/|\/dev\/shm\/|[^\s"']{0,200}\/sess_\w|[^\s"']{0,200}\/uploads?\/|[^\s"']{1,200}\.(jpe?g|png|gif|ico|bmp|txt|log)\b)/ nocase
    condition:
        filesize < 64KB and any of them
}

rule htaccess_handler_for_config_itself
{
    meta:
        description = "Per-directory configuration runs itself as PHP, or images and text as CGI programs"
        scan = 1
    strings:
        $self_type = /(AddType|AddHandler)\s+application\/x-httpd-php\w{0,8}\s+[^\n]{0,80}\.htaccess\b/ nocase
        $self_prepend = /php_value\s+auto_(prepend|append)_file\s+["']?[^\s"']{0,200}\.htaccess\b/ nocase
        $cgi = /AddHandler\s+cgi-script\s+[^\n]{0,80}\.(jpe?g|png|gif|ico|bmp|txt|log|htaccess)\b/ nocase
    condition:
        filesize < 64KB and any of them
}

rule user_ini_prepends_data_or_upload
{
    meta:
        description = "PHP per-directory settings prepend or append data, a remote address, a session or an uploaded file to every page"
        scan = 1
    strings:
        $target = /(^|\n)[ \t]*auto_(prepend|append)_file[ \t]*=[ \t]*["']?(data:|php:\/\/|https?:\/\/|ftp:\/\/|\/tmp\/|\/var\/tmp\/|\/dev\/shm\/|[^\s"';\n]{0,200}\/sess_\w|[^\s"';\n]{0,200}\/uploads?\/|[^\s"';\n]{1,200}\.(jpe?g|png|gif|ico|bmp|txt|log|htaccess)\b)/ nocase
    condition:
        filesize < 64KB and $target
}

rule ssi_exec_of_request_data
{
    meta:
        description = "Server-side include runs a command taken from the request"
        scan = 1
    strings:
        $exec_request = /<!--#exec\s+cmd\s*=\s*["'][^"']{0,200}\$\{?(QUERY_STRING|QUERY_STRING_UNESCAPED|DOCUMENT_ARGS|REQUEST_URI|PATH_INFO|HTTP_\w{1,40})\b/
        $set_request = /<!--#set\s+var\s*=\s*["']\w{1,40}["']\s+value\s*=\s*["'][^"']{0,200}\$\{?(QUERY_STRING|QUERY_STRING_UNESCAPED|DOCUMENT_ARGS|REQUEST_URI|PATH_INFO|HTTP_\w{1,40})\b/
        $exec_variable = /<!--#exec\s+cmd\s*=\s*["'][^"']{0,200}\$\{?\w/
    condition:
        filesize < 256KB and ($exec_request or ($set_request and $exec_variable))
}

rule web_config_runs_its_own_server_code
{
    meta:
        description = "IIS configuration maps configuration files to a script engine and carries server code itself"
        scan = 1
    strings:
        $handler1 = /<add\s[^>]{0,400}path\s*=\s*["']\*\.config["'][^>]{0,400}(asp\.dll|PageHandlerFactory|scriptProcessor)/ nocase
        $handler2 = /<add\s[^>]{0,400}(asp\.dll|PageHandlerFactory|scriptProcessor)[^>]{0,400}path\s*=\s*["']\*\.config["']/ nocase
        $code = /<%[^@]/
    condition:
        filesize < 64KB and ($handler1 or $handler2) and $code
}
