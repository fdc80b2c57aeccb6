/*
  JSP pages that write a class in bytecode themselves (through a bytecode writer's method
  visitor) whose code calls the process API, then define it: the command runs from a class that
  exists nowhere on disk.
*/

rule jsp_generated_process_class
{
    meta:
        description = "JSP loader: generates bytecode that starts a process and defines it as a class"
        scan = 6
    strings:
        $visit = /\.visitMethodInsn\s*\(/
        $runtime = /"java\/lang\/Runtime"\s*,\s*"exec"/
        $builder = /"java\/lang\/ProcessBuilder"\s*,\s*"start"/
        $define = "defineClass"
        $jsp = /<%|<jsp:(scriptlet|declaration)/
    condition:
        filesize < 1MB and $visit and ($runtime or $builder) and $define and $jsp
}
