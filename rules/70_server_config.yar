/*
  Web-server configuration backdoors: per-directory files that make the server run images or
  text as PHP, or prepend code to every page.
*/

rule htaccess_php_handler_for_static_files
{
    meta:
        description = "Per-directory configuration runs images or text files as PHP"
        scan = 1
    strings:
        $type = /(AddType|AddHandler)\s+application\/x-httpd-php\w{0,8}\s+[^\n]{0,80}\.(jpe?g|png|gif|ico|bmp|txt|log)\b/ nocase
        $set = /<Files(Match)?\s+[^>\n]{0,80}\.(jpe?g|png|gif|ico|bmp|txt|log)[^>\n]{0,20}>\s*(SetHandler|ForceType)\s+application\/x-httpd-php/ nocase
        $prepend = /php_value\s+auto_(prepend|append)_file\s+["']?(data:|php:\/\/input|https?:\/\/|[^\s"']{1,200}\.(jpe?g|png|gif|ico|txt|log)\b)/ nocase
    condition:
        filesize < 64KB and any of them
}
