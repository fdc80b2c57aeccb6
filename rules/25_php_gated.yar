/*
  PHP backdoors behind a password of their own, and pages that hand the site's accounts to
  whoever calls them: a hash of a request value compared with a fixed hash guarding code
  execution or account creation, and a stand-alone page that boots the blog and logs the caller
  in as its first administrator. They come after the one-shot rules, so a plain injected
  one-liner is still cut out exactly.

  scan 1: request data reaches execution or the accounts (cleaned by hand).
*/

rule php_gated_password_hash
{
    meta:
        description = "PHP backdoor: a fixed password hash compared with a request value guards code execution or account creation"
        scan = 1
    strings:
        $gate1 = /\b(md5|sha1)\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]\s*\)\s*[!=]==?\s*['"][0-9a-fA-F]{32,40}['"]/
        $gate2 = /['"][0-9a-fA-F]{32,40}['"]\s*[!=]==?\s*(md5|sha1)\s*\(\s*(@\s*)?\$_(GET|POST|REQUEST|COOKIE|SERVER)\s*\[[^\]\n]{1,40}\]\s*\)/
        $run1 = /\b(eval|assert)\s*(\/\*[^*\n]{0,60}\*\/\s*)?\(/
        $run2 = /\b(system|passthru|shell_exec|proc_open|popen|create_function)\s*\(/
        $run3 = /\bwp_(create|insert)_user\s*\(/
        $run4 = /\bwp_set_auth_cookie\s*\(/
    condition:
        filesize < 200KB and any of ($gate*) and any of ($run*)
}

rule php_gated_auto_login
{
    meta:
        description = "PHP page that boots the blog and logs the caller in as its first administrator"
        scan = 1
    strings:
        $boot = /require(_once)?\s*\(?\s*['"][^'"\n]{0,60}wp-(blog-header|load|config)\.php['"]/
        $cookie = /\bwp_set_auth_cookie\s*\(/
        $current = /\bwp_set_current_user\s*\(/
        $first1 = /\bget_userdata\s*\(\s*1\s*\)/
        $first2 = /\bget_users\s*\([^)\n]{0,80}administrator/
        $first3 = /\bget_user_by\s*\(\s*['"]id['"]\s*,\s*1\s*\)/
        $req = /\$_(GET|POST|REQUEST|COOKIE)\s*\[/
    condition:
        filesize < 100KB and $boot and $cookie and $current and any of ($first*) and $req
}
