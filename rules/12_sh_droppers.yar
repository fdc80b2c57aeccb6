/*
  Shell-script droppers and reverse shells: scripts that plant web shells under a web root, fetch
  and run code, keep themselves in cron, or hand an interactive shell to a remote host.
*/

rule sh_reverse_shell
{
    meta:
        description = "Shell reverse shell: an interactive shell attached to a remote TCP socket"
        scan = 6
    strings:
        $devtcp = /(ba)?sh\s+-i\s*[>&]{1,3}\s*\/dev\/tcp\/[\w.\-]{1,80}\/\d{1,5}/
        $devtcp2 = /\/dev\/tcp\/[\w.\-]{1,80}\/\d{1,5}\s*0\s*>\s*&\s*1/
        $nc = /\b(nc|ncat|netcat)(\.traditional)?\s+(-\w+\s+){0,3}-e\s+\/bin\/(ba)?sh\b/
        $fifo = /mkfifo\s+\S{1,80}\s*;\s*(nc|ncat)\s+[^\n]{0,80}<\s*\S{1,80}\s*\|\s*\/bin\/(ba)?sh/
    condition:
        filesize < 200KB and any of them
}

rule sh_webshell_dropper
{
    meta:
        description = "Shell dropper: writes or downloads a script into a web page file"
        scan = 6
    strings:
        $shebang = /^#!\s*\/(usr\/)?bin\/(env\s+)?(ba|da|z)?sh\b/
        $echo_php = /\b(echo|printf)\s+(-e\s+)?['"]<\?php[^\n]{0,400}>>?\s*["']?[^\s;|&]{1,200}\.(php|phtml|jsp|aspx?)\b/
        $b64_php = /base64\s+(-d|--decode)[^\n]{0,80}>>?\s*["']?[^\s;|&]{1,200}\.(php|phtml|jsp|aspx?)\b/
        $fetch_php = /\b(wget|curl)\s[^\n]{0,200}(-O|-o|>)\s*["']?[^\s;|&]{0,200}(\/var\/www|public_html|htdocs|wwwroot)[^\s;|&]{0,200}\.(php|phtml|jsp|aspx?)\b/
        $cron = /\bcrontab\b/
        $fetch_run = /\b(wget|curl)\s[^\n|]{0,200}\|\s*(ba)?sh\b/
    condition:
        filesize < 200KB and $shebang and (any of ($echo_php, $b64_php, $fetch_php) or ($cron and $fetch_run))
}

rule sh_base64_php_dropper
{
    meta:
        description = "Shell dropper: decodes a base64-encoded PHP file into a web root"
        scan = 6
    strings:
        $shebang = /^#!\s*\/(usr\/)?bin\/(env\s+)?(ba|da|z)?sh\b/
        // "<?php", "<?=" and "<? " as base64 at the start of an encoded blob
        $blob = /(PD9waHA|PD89|PD8g|PD9QSFA)[A-Za-z0-9+\/]{16,}/
        $decode_to_file = /\bbase64\s+(-d|--decode|-D)\b[^\n|;]{0,40}(>|\|\s*tee\b)/
        $web = /(\.(php\d?|phtml)\b|\/var\/www\b|public_html|htdocs|wwwroot|wp-content)/
    condition:
        filesize < 200KB and $shebang and $blob and $decode_to_file and $web
}

rule sh_cron_persistence
{
    meta:
        description = "Shell script installing a cron job that fetches and runs code, decodes a payload into a shell or opens a reverse connection"
        scan = 6
    strings:
        $shebang = /^#!\s*\/(usr\/)?bin\/(env\s+)?(ba|da|z)?sh\b/
        $install1 = /\bcrontab\s+-l[^\n]{0,200}\|\s*crontab\b/
        $install2 = /(>>?|\btee\s+(-a\s+)?)\s*["']?\/(etc\/cron\.d\/|etc\/crontab\b|var\/spool\/cron\/)/
        $install3 = /\bcrontab\s+["']?(\/tmp\/|\/dev\/shm\/|\$)[^\s;|&]{0,100}/
        $run1 = /\b(wget|curl)\s[^\n|]{0,200}\|\s*(ba)?sh\b/
        $run2 = /\bbase64\s+(-d|--decode)[^\n|]{0,40}\|\s*(ba)?sh\b/
        $run3 = /\/dev\/tcp\/[\w.\-]{1,80}\/\d{1,5}/
        $run4 = /\b(nc|ncat|netcat)\s[^\n]{0,60}-e\s+\/bin\/(ba)?sh\b/
        $run5 = /\b(wget|curl)\s[^\n]{0,200}(-O|-o|>)\s*["']?[^\s;|&]{0,200}\.(php\d?|phtml)\b/
    condition:
        filesize < 200KB and $shebang and any of ($install*) and any of ($run*)
}
