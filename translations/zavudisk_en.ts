<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AdminCli</name>
    <message>
        <source>资源文件夹：%1</source>
        <translation>resources folder: %1</translation>
    </message>
    <message>
        <source>学生文件夹：%1</source>
        <translation>student folders: %1</translation>
    </message>
    <message>
        <source>监听：%1，端口 %2</source>
        <translation>listening: %1, port %2</translation>
    </message>
    <message>
        <source>监听：所有地址，端口 %1</source>
        <translation>listening: every address, port %1</translation>
    </message>
    <message>
        <source>  每个命令的结果：0 完成；1 没有做任何改动（包括命令写错）；2 只完成了一部分（例如名单中有不能添加的行）。
</source>
        <translation>  Every command exits with 0 when done, 1 when nothing was done (a wrong command line too), 2 when only part was done (e.g. a name list with lines that could not be added).
</translation>
    </message>
    <message>
        <source>  课堂命令：
</source>
        <translation>  Lesson commands:
</translation>
    </message>
    <message>
        <source>已保存；正在运行的服务端两秒内生效。</source>
        <translation>Saved; a running server uses it within two seconds.</translation>
    </message>
    <message>
        <source>  学生登录窗口的列表：
      settings set class-list on|off（列出班级）
      settings set student-list on|off（列出所选班级的学生名字）
</source>
        <translation>  The lists of the students' login window:
      settings set class-list on|off (lists the classes)
      settings set student-list on|off (lists the student names of the chosen class)
</translation>
    </message>
    <message>
        <source>没有班级%1</source>
        <translation>There is no class %1</translation>
    </message>
    <message>
        <source>参数个数不对</source>
        <translation>Wrong number of arguments</translation>
    </message>
    <message>
        <source>无法读取文件%1</source>
        <translation>Cannot read the file %1</translation>
    </message>
    <message>
        <source>星期一</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>星期二</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>星期三</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>星期四</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>星期五</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>星期六</source>
        <translation>Saturday</translation>
    </message>
    <message>
        <source>星期日</source>
        <translation>Sunday</translation>
    </message>
    <message>
        <source>未知命令%1</source>
        <translation>Unknown command %1</translation>
    </message>
    <message>
        <source>班级名称不能为空</source>
        <translation>The class name cannot be empty</translation>
    </message>
    <message>
        <source>班级名称%1%2</source>
        <translation>The class name %1 %2</translation>
    </message>
    <message>
        <source>班级%1已经存在</source>
        <translation>The class %1 already exists</translation>
    </message>
    <message>
        <source>已添加班级%1</source>
        <translation>Class %1 added</translation>
    </message>
    <message>
        <source>已删除班级%1；它的 %2 名学生的账号和文件夹保留。</source>
        <translation>Class %1 deleted; the accounts and folders of its %2 students are kept.</translation>
    </message>
    <message>
        <source>初始密码</source>
        <translation>initial password</translation>
    </message>
    <message>
        <source>已删除学生%1；文件夹保留。</source>
        <translation>Student %1 deleted; the folder is kept.</translation>
    </message>
    <message>
        <source>班级%1没有学生%2</source>
        <translation>Class %1 has no student %2</translation>
    </message>
    <message>
        <source>%1的密码已重置为初始密码。</source>
        <translation>The password of %1 is reset to the initial password.</translation>
    </message>
    <message>
        <source>已添加 %1 名学生到班级%2。</source>
        <translation>%1 students added to class %2.</translation>
    </message>
    <message>
        <source>%1 个名字已在班级中或重复，未再添加。</source>
        <translation>%1 names were already in the class or repeated and were not added again.</translation>
    </message>
    <message>
        <source>未添加%1：%2</source>
        <translation>Not added %1: %2</translation>
    </message>
    <message>
        <source>时间表：暂停（所有班级都可以登录）</source>
        <translation>Time table: paused (every class may log in)</translation>
    </message>
    <message>
        <source>时间表：生效</source>
        <translation>Time table: in force</translation>
    </message>
    <message>
        <source>星期必须是 1 到 7 之间的数字：%1</source>
        <translation>The weekday must be a number from 1 to 7: %1</translation>
    </message>
    <message>
        <source>时间必须写成 时:分，例如 8:00 或 14:35：%1 %2</source>
        <translation>Times must be written as hours:minutes, e.g. 8:00 or 14:35: %1 %2</translation>
    </message>
    <message>
        <source>已添加时间表记录。</source>
        <translation>Time table entry added.</translation>
    </message>
    <message>
        <source>没有编号为 %1 的时间表记录</source>
        <translation>There is no time table entry number %1</translation>
    </message>
    <message>
        <source>已删除时间表记录。</source>
        <translation>Time table entry deleted.</translation>
    </message>
    <message>
        <source>请写 on 或 off</source>
        <translation>Write on or off</translation>
    </message>
    <message>
        <source>时间表已暂停：所有班级都可以登录。</source>
        <translation>Time table paused: every class may log in.</translation>
    </message>
    <message>
        <source>时间表已恢复生效。</source>
        <translation>Time table in force again.</translation>
    </message>
    <message>
        <source>文件夹必须是完整路径（以 / 开头）：%1</source>
        <translation>The folder must be a full path (starting with /): %1</translation>
    </message>
    <message>
        <source>注意：文件夹%1现在不存在。</source>
        <translation>Note: the folder %1 does not exist now.</translation>
    </message>
    <message>
        <source>已保存；服务端下次启动时生效。</source>
        <translation>Saved; takes effect at the next start of the server.</translation>
    </message>
    <message>
        <source>初始密码不能为空</source>
        <translation>The initial password cannot be empty</translation>
    </message>
    <message>
        <source>初始密码不能包含空格或控制字符</source>
        <translation>The initial password cannot contain spaces or control characters</translation>
    </message>
    <message>
        <source>已保存初始密码。</source>
        <translation>Initial password saved.</translation>
    </message>
    <message>
        <source>端口必须是 1 到 65535 之间的数字</source>
        <translation>The port must be a number from 1 to 65535</translation>
    </message>
    <message>
        <source>未知设置%1</source>
        <translation>Unknown setting %1</translation>
    </message>
    <message>
        <source>缺少命令</source>
        <translation>Missing command</translation>
    </message>
    <message>
        <source>未知参数：</source>
        <translation>Unknown argument: </translation>
    </message>
    <message>
        <source>缺少值：</source>
        <translation>Missing value: </translation>
    </message>
    <message>
        <source>端口必须是 0 到 65535 之间的数字</source>
        <translation>The port must be a number from 0 to 65535</translation>
    </message>
    <message>
        <source>还没有设置学生文件夹：请先运行 settings set root 文件夹，或用 --root 指定</source>
        <translation>No students&apos; folder is set yet: run settings set root FOLDER first, or give --root</translation>
    </message>
    <message>
        <source>还没有设置学生文件夹（settings set root）：每个学生的文件夹将在其第一次登录时创建。</source>
        <translation>No student folder is set yet (settings set root): each student&apos;s folder will be made at the student&apos;s first login.</translation>
    </message>
    <message>
        <source>分钟数必须是 %1 到 %2 之间的数字：%3</source>
        <translation>The minutes must be a number from %1 to %2: %3</translation>
    </message>
    <message>
        <source>请写 on、off 或 1 到 %1 之间的分钟数：%2</source>
        <translation>Write on, off or a number of minutes from 1 to %1: %2</translation>
    </message>
    <message>
        <source>请写 0 或 1</source>
        <translation>Write 0 or 1</translation>
    </message>
    <message>
        <source>不是 IP 地址：%1</source>
        <translation>Not an IP address: %1</translation>
    </message>
    <message>
        <source>地址 %1 没有登录</source>
        <translation>No login from address %1</translation>
    </message>
    <message>
        <source>已结束 %1 上%2班%3的登录。</source>
        <translation>Ended the login of %3 of class %2 on %1.</translation>
    </message>
    <message>
        <source>结束时间必须晚于开始时间：%1 %2</source>
        <translation>The end must come after the start: %1 %2</translation>
    </message>
    <message>
        <source>注意：与第 %1 条记录（%2 %3-%4 %5）时间重叠。</source>
        <translation>Note: this overlaps row %1 (%2 %3-%4 %5).</translation>
    </message>
    <message>
        <source>版本文件夹没有设置好（不能在学生文件夹或资源文件夹里）</source>
        <translation>The versions folder is not set up (it may not lie in the students' folder or the resources folder)</translation>
    </message>
    <message>
        <source>时间%1不是 YYYY-MM-DD HH:MM:SS 或 YYYY-MM-DD HH:MM</source>
        <translation>The time %1 is not YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM</translation>
    </message>
    <message>
        <source>已删除</source>
        <translation>deleted</translation>
    </message>
    <message>
        <source>已移动</source>
        <translation>moved</translation>
    </message>
    <message>
        <source>已覆盖</source>
        <translation>overwritten</translation>
    </message>
    <message>
        <source>没有保留的版本</source>
        <translation>No kept versions</translation>
    </message>
    <message>
        <source>--id 和 --time 只能用一个</source>
        <translation>Give either --id or --time, not both</translation>
    </message>
    <message>
        <source>%1没有编号为%2的版本</source>
        <translation>%1 has no version with the id %2</translation>
    </message>
    <message>
        <source>%1在这个时间以前没有保留的版本（versions 列出有哪些）</source>
        <translation>%1 has no version kept at or before that time (versions lists them)</translation>
    </message>
    <message>
        <source>未能恢复%1</source>
        <translation>Could not restore %1</translation>
    </message>
    <message>
        <source>已把文件夹%1恢复为%2</source>
        <translation>Restored the folder %1 as %2</translation>
    </message>
    <message>
        <source>%1不能作为文件名</source>
        <translation>%1 cannot be a file name</translation>
    </message>
    <message>
        <source>未知选项%1</source>
        <translation>Unknown option %1</translation>
    </message>
    <message>
        <source>路径%1不在学生文件夹里</source>
        <translation>The path %1 is not in the student's folder</translation>
    </message>
    <message>
        <source>%1没有保留的版本</source>
        <translation>No version of %1 is kept</translation>
    </message>
    <message>
        <source>不能恢复%1：%2</source>
        <translation>Cannot restore %1: %2</translation>
    </message>
    <message>
        <source>已把%1（%2）恢复为%3</source>
        <translation>Restored %1 (%2) as %3</translation>
    </message>
    <message>
        <source>%1不是大小（例如 500M、2G 或 none）</source>
        <translation>%1 is not a size (for example 500M, 2G or none)</translation>
    </message>
    <message>
        <source>无限额</source>
        <translation>no quota</translation>
    </message>
    <message>
        <source>班级%1的限额：%2</source>
        <translation>Quota of class %1: %2</translation>
    </message>
    <message>
        <source>%1的限额：%2</source>
        <translation>Quota of %1: %2</translation>
    </message>
    <message>
        <source>超出限额</source>
        <translation>over the quota</translation>
    </message>
    <message>
        <source>%1不是合适的数字</source>
        <translation>%1 is not a suitable number</translation>
    </message>
    <message>
        <source>已保存。服务端在下一次上传时使用。</source>
        <translation>Saved. The server uses it from the next upload on.</translation>
    </message>
    <message>
        <source>  保留的版本和限额：
      class quota 班级 大小|none | student quota 班级 名字 大小|none（500M、2G）
      student usage 班级（每个学生用了多少、限额）
      versions 班级 名字 [路径]（保留的旧版本，最新的在前：编号、时间、操作、大小、路径）
      restore 班级 名字 路径 [--id 编号 | --time "YYYY-MM-DD HH:MM[:SS]"] [--as 新名字]
          （文件夹：其中每个文件在这个时间以前最新的版本，恢复到一个新文件夹）
      settings set versions-path 文件夹 | keep-days 天数 | keep-budget 大小
      settings set keep-thinning on|off（旧版本随时间变少）
      settings set free-space-percent 百分比（剩余空间少于这么多时拒绝上传）
</source>
        <translation>  Kept versions and quotas:
      class quota CLASS SIZE|none | student quota CLASS NAME SIZE|none (500M, 2G)
      student usage CLASS (what each student uses, and the quota)
      versions CLASS NAME [PATH] (kept old versions, newest first: id, time, operation, size, path)
      restore CLASS NAME PATH [--id ID | --time "YYYY-MM-DD HH:MM[:SS]"] [--as NEWNAME]
          (a folder: each file's newest version up to that time, into a new folder)
      settings set versions-path FOLDER | keep-days DAYS | keep-budget SIZE
      settings set keep-thinning on|off (fewer old versions as they age)
      settings set free-space-percent PERCENT (uploads are refused below this much free space)
</translation>
    </message>
    <message>
        <source>用法：
  zavuserver-headless [--db 文件] [--root 文件夹] [--public 文件夹] [--port 端口]
                      [--bind 地址] [--pause-timetable]
      运行服务端（没有窗口）。没有 --root/--public 时用数据库中保存的文件夹，
      没有 --port 时用保存的端口（默认 18783）。
  zavuserver-headless [--db 文件] 命令 ...
      class list | class add 班级 | class delete 班级
      student list 班级 | student add 班级 名单文件（每行一个名字，- 为标准输入）
      student delete 班级 名字 | student reset-password 班级 名字
      student cards 班级 [姓名...] [--all] --pdf 文件 [--host 地址]
          （登录卡片；没有自己密码的学生、--all 全班或点名的学生得到新密码）
      timetable list | timetable add 星期(1-7) 开始 结束 班级
      timetable delete 编号 | timetable pause on|off
      settings show | settings set root|public|initial-password|port 值
      settings set seed-password-change on|off|分钟数（CHGPSW 只在登录后这么久内有效）
      settings set login-idle-minutes 分钟数（这么久没有命令就结束登录；0 为不结束）
      settings set restore-logins-minutes 分钟数（服务端停止少于这么久才恢复登录）
      settings set syslog-to-all 0|1（1：所有机器都能读取日志）
      settings set force-first-change on|off（初始密码登录后须先改密码）
      settings set collect-path 文件夹（收取作业的默认位置；不能在学生文件夹或资源文件夹中）
      logout 地址（结束这台机器上的登录）
      roster [班级]（谁已登录；默认为时间表现在的班级）
      log [--since &quot;YYYY-MM-DD HH:MM&quot;] [--class 班级] [--csv]（登录记录，保留 30 天）
  数据库默认是 $XDG_DATA_HOME/zavudisk/zavuDisk.db（~/.local/share/zavudisk/）。
</source>
        <translation>Usage:
  zavuserver-headless [--db FILE] [--root FOLDER] [--public FOLDER] [--port PORT]
                      [--bind ADDRESS] [--pause-timetable]
      Runs the server (no window). Without --root/--public the folders saved in
      the database are used, without --port the saved port (default 18783).
  zavuserver-headless [--db FILE] COMMAND ...
      class list | class add CLASS | class delete CLASS
      student list CLASS | student add CLASS NAMES-FILE (one name a line, - for standard input)
      student delete CLASS NAME | student reset-password CLASS NAME
      student cards CLASS [NAME...] [--all] --pdf FILE [--host ADDRESS]
          (login cards; a new password for students without their own, --all the class, or those named)
      timetable list | timetable add WEEKDAY(1-7) BEGIN END CLASS
      timetable delete NUMBER | timetable pause on|off
      settings show | settings set root|public|initial-password|port VALUE
      settings set seed-password-change on|off|MINUTES (CHGPSW only that long after a login)
      settings set login-idle-minutes MINUTES (a login ends after that long without a command; 0: never)
      settings set restore-logins-minutes MINUTES (logins come back only after a shorter stop)
      settings set syslog-to-all 0|1 (1: every machine may read the log)
      settings set force-first-change on|off (a login with the initial password must choose a new one first)
      settings set collect-path FOLDER (where collected work goes by default; never inside the student folders or the resources folder)
      logout ADDRESS (ends the login on that machine)
      roster [CLASS] (who is logged in; the time table's class by default)
      log [--since &quot;YYYY-MM-DD HH:MM&quot;] [--class CLASS] [--csv] (the login log, kept 30 days)
  The database is $XDG_DATA_HOME/zavudisk/zavuDisk.db (~/.local/share/zavudisk/) unless --db is given.
</translation>
    </message>
    <message>
        <source>没有班级“%1”</source>
        <translation>There is no class &quot;%1&quot;</translation>
    </message>
    <message>
        <source>现在没有班级上课；请写出班级：%1</source>
        <translation>No class has a lesson now; name one of: %1</translation>
    </message>
    <message>
        <source>现在可以登录的班级有：%1；请写出其中一个。</source>
        <translation>The classes that may log in now are %1; name one of them.</translation>
    </message>
    <message>
        <source>班级</source>
        <translation>Class</translation>
    </message>
    <message>
        <source>注意：服务端超过 2 分钟没有运行，登录记录已过时。</source>
        <translation>Note: the server has not run for more than 2 minutes; the logins shown are stale.</translation>
    </message>
    <message>
        <source>未登录</source>
        <translation>not logged in</translation>
    </message>
    <message>
        <source>已登录（过时）</source>
        <translation>logged in (stale)</translation>
    </message>
    <message>
        <source>已登录</source>
        <translation>logged in</translation>
    </message>
    <message>
        <source>时间必须写成 YYYY-MM-DD HH:MM：%1</source>
        <translation>The time must be written as YYYY-MM-DD HH:MM: %1</translation>
    </message>
    <message>
        <source>未知参数%1</source>
        <translation>Unknown argument %1</translation>
    </message>
    <message>
        <source>无法写入文件“%1”</source>
        <translation>Cannot write the file &quot;%1&quot;</translation>
    </message>
    <message>
        <source>这个程序不能生成 PDF</source>
        <translation>This program cannot make a PDF</translation>
    </message>
    <message>
        <source>收取文件夹%1在学生文件夹或资源文件夹中：学生会看到收上来的作业</source>
        <translation>The collection folder %1 is inside the student folders or the resources folder: students would see the collected work</translation>
    </message>
    <message>
        <source>已保存收取文件夹。</source>
        <translation>Collection folder saved.</translation>
    </message>
    <message>
        <source>这个版本不能打印登录卡片：需要带窗口（Qt）的版本。</source>
        <translation>This build cannot print login cards: it needs the build with windows (Qt).</translation>
    </message>
    <message>
        <source>请写 1 到 %1 之间的字符数：%2</source>
        <translation>Write a number of characters from 1 to %1: %2</translation>
    </message>
    <message>
        <source>  密码：
      settings set min-password-length 字符数（学生的新密码和初始密码至少这么长；默认 6）
</source>
        <translation>  Passwords:
      settings set min-password-length CHARACTERS (students' new passwords and the initial password are at least this long; default 6)
</translation>
    </message>
    <message>
        <source>用法：student cards 班级 [姓名...] [--all] --pdf 文件 [--host 地址]</source>
        <translation>Usage: student cards CLASS [NAME...] [--all] --pdf FILE [--host ADDRESS]</translation>
    </message>
    <message>
        <source>已写入 %1 张卡片，其中 %2 个新密码。</source>
        <translation>%1 cards written, %2 of them with a new password.</translation>
    </message>
    <message>
        <source>班级“%1”里没有学生：%2</source>
        <translation>The class &quot;%1&quot; has no student: %2</translation>
    </message>
    <message>
        <source>班级“%1”里没有学生</source>
        <translation>The class &quot;%1&quot; has no students</translation>
    </message>
    <message>
        <source>有学生刚刚修改了密码，没有生成卡片；请再试一次。</source>
        <translation>A student changed a password just now; no cards were made. Please try again.</translation>
    </message>
    <message>
        <source>卡片保存在“%1”。</source>
        <translation>The cards are saved in &quot;%1&quot;.</translation>
    </message>
</context>
<context>
    <name>Cards</name>
    <message>
        <source>密码：已修改</source>
        <translation>Password: changed</translation>
    </message>
    <message>
        <source>登录卡片</source>
        <translation>Login cards</translation>
    </message>
    <message>
        <source>班级：</source>
        <translation>Class: </translation>
    </message>
    <message>
        <source>登录名：</source>
        <translation>Login name: </translation>
    </message>
    <message>
        <source>服务器地址（ServerHost）：</source>
        <translation>Server address (ServerHost): </translation>
    </message>
    <message>
        <source>端口（ServerPort）：</source>
        <translation>Port (ServerPort): </translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password: </translation>
    </message>
    <message>
        <source>第一次登录时请设置自己的新密码。</source>
        <translation>Choose your own new password at the first login.</translation>
    </message>
</context>
<context>
    <name>Client</name>
    <message>
        <source>服务器 %1 没有列出班级：请老师在服务端添加班级，并打开班级列表（settings set class-list on）。</source>
        <translation>The server %1 lists no class: the teacher adds classes on the server and switches the class list on (settings set class-list on).</translation>
    </message>
    <message>
        <source>%1 个文件等待上传</source>
        <translation>%1 files waiting to be uploaded</translation>
    </message>
    <message>
        <source>%1 个文件未保存到服务器</source>
        <translation>%1 files are not saved on the server</translation>
    </message>
    <message>
        <source>超出空间配额</source>
        <translation>over the quota</translation>
    </message>
    <message>
        <source>已被老师注销登录</source>
        <translation>logged out by the teacher</translation>
    </message>
    <message>
        <source>本节课已结束</source>
        <translation>the lesson is over</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>server unreachable</translation>
    </message>
    <message>
        <source>服务器拒绝保存</source>
        <translation>refused by the server</translation>
    </message>
    <message>
        <source>本节课已结束：云盘只能读取，%1 分钟后断开。</source>
        <translation>The lesson is over: the disks are read-only and close in %1 minutes.</translation>
    </message>
    <message>
        <source>本节课已结束，云盘已断开。</source>
        <translation>The lesson is over; the disks were closed.</translation>
    </message>
    <message>
        <source>老师已结束你的登录，云盘已断开。请重新登录。</source>
        <translation>The teacher ended your login and the disks were closed. Please log in again.</translation>
    </message>
    <message>
        <source>班级：</source>
        <translation>Class:</translation>
    </message>
    <message>
        <source>姓名：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>zavuDisk 开发组制作，感谢使用。</source>
        <translation>By the zavuDisk team. Thank you!</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>登陆</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>班级、姓名或密码不能为空！</source>
        <translation>Class, name and password cannot be empty!</translation>
    </message>
    <message>
        <source>班级、姓名或密码错误！</source>
        <translation>Wrong class, name or password!</translation>
    </message>
    <message>
        <source>密码修改成功，退出系统后请重新登陆！</source>
        <translation>Password changed. Please log in again after the program exits!</translation>
    </message>
    <message>
        <source>%1 个文件未能上传到服务器，已保存在：</source>
        <translation>%1 files could not be uploaded to the server; they are saved in:</translation>
    </message>
    <message>
        <source>Lumora校园版客户端V1.21</source>
        <translation>Lumora Campus Client V1.21</translation>
    </message>
    <message>
        <source>原密码</source>
        <translation>Old password</translation>
    </message>
    <message>
        <source>新密码</source>
        <translation>New password</translation>
    </message>
    <message>
        <source>重复新密码</source>
        <translation>Repeat new password</translation>
    </message>
    <message>
        <source>密码不正确!</source>
        <translation>The password is not correct!</translation>
    </message>
    <message>
        <source>二次输入的新密码不一致!</source>
        <translation>The two new passwords differ!</translation>
    </message>
    <message>
        <source>新密码不能为空!</source>
        <translation>The new password cannot be empty!</translation>
    </message>
    <message>
        <source>输入服务器IP地址，多个IP用 | 分隔。</source>
        <translation>Enter the server&apos;s IP address; separate several with |.</translation>
    </message>
    <message>
        <source>服务器IP地址：</source>
        <translation>Server IP address:</translation>
    </message>
    <message>
        <source>安装驱动时发生未知错误</source>
        <translation>An unknown error occurred while installing the driver</translation>
    </message>
    <message>
        <source>修改密码</source>
        <comment>button</comment>
        <translation>Password</translation>
    </message>
    <message>
        <source>无法连接服务器 %1，班级列表为空。</source>
        <translation>Cannot reach the server %1, so the class list is empty.</translation>
    </message>
    <message>
        <source>无法连接服务器 %1。</source>
        <translation>Cannot reach the server %1.</translation>
    </message>
    <message>
        <source>现在不是本班的上课时间，不能登陆。</source>
        <translation>Your class has no lesson now, so you cannot log in.</translation>
    </message>
    <message>
        <source>现在不是本班的上课时间，不能登陆。下次可以登陆的时间：%1。</source>
        <translation>Your class has no lesson now, so you cannot log in. You can log in again at %1.</translation>
    </message>
    <message>
        <source>密码没有修改：无法连接服务器 %1。</source>
        <translation>The password was not changed: cannot reach the server %1.</translation>
    </message>
    <message>
        <source>密码没有修改：服务器认为原密码不正确。</source>
        <translation>The password was not changed: the server says the old password is wrong.</translation>
    </message>
    <message>
        <source>密码没有修改：服务器上的登陆已失效，请退出后重新登陆。</source>
        <translation>The password was not changed: the server no longer knows your login. Please exit and log in again.</translation>
    </message>
    <message>
        <source>无法确认密码是否已修改：服务器 %1 没有证实。下次登陆请先试新密码，不行再用原密码。</source>
        <translation>Cannot tell whether the password was changed: the server %1 did not confirm it. Next time, try the new password first, then the old one.</translation>
    </message>
    <message>
        <source>无法连接服务器 %1，列表中没有它的班级。</source>
        <translation>Cannot reach the server %1, so its classes are missing from the list.</translation>
    </message>
    <message>
        <source>设置新密码</source>
        <translation>Choose a new password</translation>
    </message>
    <message>
        <source>你还在使用老师发的初始密码，请先设置新密码。</source>
        <translation>You are still using the initial password from your teacher. Please choose a new password first.</translation>
    </message>
    <message>
        <source>新密码不能与初始密码相同!</source>
        <translation>The new password must differ from the initial password!</translation>
    </message>
    <message>
        <source>服务器拒绝了新密码，请换一个新密码。</source>
        <translation>The server refused the new password. Please choose another one.</translation>
    </message>
    <message>
        <source>新密码已保存，但服务器没有确认，请用新密码重新登陆。</source>
        <translation>The new password was saved, but the server did not confirm it. Please log in again with the new password.</translation>
    </message>
    <message>
        <source>密码没有修改，请重新登陆。</source>
        <translation>The password was not changed. Please log in again.</translation>
    </message>
    <message>
        <source>云盘空间快满了：已用 %1 / 共 %2（%3%）</source>
        <translation>Your disk is nearly full: %1 of %2 used (%3%)</translation>
    </message>
    <message>
        <source>云盘空间：已用 %1 / 共 %2</source>
        <translation>Disk space: %1 of %2 used</translation>
    </message>
    <message>
        <source>新密码至少要有 %1 个字符，请换一个新密码。</source>
        <translation>The new password needs at least %1 characters. Please choose another one.</translation>
    </message>
    <message>
        <source>新密码不能是初始密码，请换一个新密码。</source>
        <translation>The new password cannot be the initial password. Please choose another one.</translation>
    </message>
    <message>
        <source>密码没有修改：%1</source>
        <translation>The password was not changed: %1</translation>
    </message>
</context>
<context>
    <name>Console</name>
    <message>
        <source>无法保存课程表暂停设置：</source>
        <translation>Cannot store the pause of the time table: </translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>zavuserver 已在运行，已请它显示窗口。</source>
        <translation>zavuserver is already running; it was asked to show its window.</translation>
    </message>
    <message>
        <source>zavuserver 已在运行（进程 %1），已请它显示窗口。</source>
        <translation>zavuserver is already running (process %1); it was asked to show its window.</translation>
    </message>
    <message>
        <source>zavuserver 已在运行（进程 %1，显示 %2），已把它的窗口调到前面。</source>
        <translation>zavuserver is already running (process %1, display %2); its window was brought to the front.</translation>
    </message>
    <message>
        <source>zavuserver 已在运行（进程 %1，显示 %2），它的窗口在那个显示上，不在这里（%3）。</source>
        <translation>zavuserver is already running (process %1, display %2); its window is on that display, not on this one (%3).</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>一行一个名字，重名会自动剔除。</source>
        <translation>One name a line; repeated names are dropped.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在添加，请稍候……</source>
        <translation>Adding, please wait…</translation>
    </message>
    <message>
        <source>查看日志</source>
        <translation>Log</translation>
    </message>
    <message>
        <source>清除日志</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>学生虚拟盘目录＝[学生组根目录]\[班级名称]\[学生姓名]</source>
        <translation>Student disk = [student-group root]\[class]\[student name]</translation>
    </message>
    <message>
        <source>云盘服务端</source>
        <translation>zavuDisk Server</translation>
    </message>
    <message>
        <source>学生组根目录：</source>
        <translation>Student-group root:</translation>
    </message>
    <message>
        <source>课堂资源目录：</source>
        <translation>Class resources:</translation>
    </message>
    <message>
        <source>显示学生列表</source>
        <translation>Show the student list</translation>
    </message>
    <message>
        <source>暂停课程表设置</source>
        <translation>Pause the time table</translation>
    </message>
    <message>
        <source>开机自启动</source>
        <translation>Start with the desktop</translation>
    </message>
    <message>
        <source>文件夹打包</source>
        <translation>Pack folder</translation>
    </message>
    <message>
        <source>设置课程表</source>
        <translation>Time table</translation>
    </message>
    <message>
        <source>查看记录</source>
        <translation>View log</translation>
    </message>
    <message>
        <source>服务器设置</source>
        <translation>Server settings</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>选择班级：</source>
        <translation>Class:</translation>
    </message>
    <message>
        <source>当前班级</source>
        <translation>Current class</translation>
    </message>
    <message>
        <source>姓名：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>重置密码</source>
        <translation>Reset password</translation>
    </message>
    <message>
        <source>zavuDisk 开发组制作，感谢使用。  打赏作者</source>
        <translation>Made by the zavuDisk team. Thank you for using it.  Tip the author</translation>
    </message>
    <message>
        <source>选择要打包的文件夹</source>
        <translation>Choose the folder to pack</translation>
    </message>
    <message>
        <source>正在打包文件：</source>
        <translation>Packing file: </translation>
    </message>
    <message>
        <source>打包完成：</source>
        <translation>Packed: </translation>
    </message>
    <message>
        <source>添加班级</source>
        <translation>Add class</translation>
    </message>
    <message>
        <source>班级名称：</source>
        <translation>Class name:</translation>
    </message>
    <message>
        <source>删除班级</source>
        <translation>Delete class</translation>
    </message>
    <message>
        <source>添加学生到班级</source>
        <translation>Add students to class </translation>
    </message>
    <message>
        <source>未找到</source>
        <translation>Not found</translation>
    </message>
    <message>
        <source>确定要把 %1 的密码重置为初始密码吗？</source>
        <translation>Reset the password of %1 to the initial password?</translation>
    </message>
    <message>
        <source>还没有设置打赏图片的地址。
可在主窗口的“服务器设置”中填写。</source>
        <translation>No tip picture address is set yet.
It can be entered under &quot;Server settings&quot; in the main window.</translation>
    </message>
    <message>
        <source>你的打赏是我的动力</source>
        <translation>Your tip keeps me going</translation>
    </message>
    <message>
        <source>正在获取打赏图片……</source>
        <translation>Fetching the tip picture…</translation>
    </message>
    <message>
        <source>打赏图片无法显示：收到的数据不是图片</source>
        <translation>The tip picture cannot be shown: the data received is not a picture</translation>
    </message>
    <message>
        <source>无法获取打赏图片：</source>
        <translation>Cannot fetch the tip picture: </translation>
    </message>
    <message>
        <source>http://…（留空则不显示图片）</source>
        <translation>http://… (empty: no picture)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>新学生的初始密码：</source>
        <translation>Initial password of new students:</translation>
    </message>
    <message>
        <source>端口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>打赏图片地址：</source>
        <translation>Tip picture address:</translation>
    </message>
    <message>
        <source>端口的更改在下次启动服务端时生效。</source>
        <translation>A new port takes effect at the next start of the server.</translation>
    </message>
    <message>
        <source>课程表设置</source>
        <translation>Time table</translation>
    </message>
    <message>
        <source>班级</source>
        <translation>Class</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Begin</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End</translation>
    </message>
    <message>
        <source>时间格式    16:05</source>
        <translation>Time format    16:05</translation>
    </message>
    <message>
        <source>添加项目</source>
        <translation>Add entry</translation>
    </message>
    <message>
        <source>删除选中项目</source>
        <translation>Delete selected entry</translation>
    </message>
    <message>
        <source>删除全部</source>
        <translation>Delete all</translation>
    </message>
    <message>
        <source>临时调整课表为</source>
        <translation>Use the time table of</translation>
    </message>
    <message>
        <source>信息不能为空</source>
        <translation>The entry cannot be empty</translation>
    </message>
    <message>
        <source>时间格式错误</source>
        <translation>Wrong time format</translation>
    </message>
    <message>
        <source>没有这个班级：%1</source>
        <translation>No such class: %1</translation>
    </message>
    <message>
        <source>结束时间必须晚于开始时间</source>
        <translation>The end time must be after the start time</translation>
    </message>
    <message>
        <source>已添加。注意：与以下时间段重叠：</source>
        <translation>Added. Note: it overlaps these periods:</translation>
    </message>
    <message>
        <source>确定要删除全部时间表项目吗？</source>
        <translation>Delete all time table entries?</translation>
    </message>
    <message>
        <source>确认删除</source>
        <translation>Confirm deletion</translation>
    </message>
    <message>
        <source>Lumora校园版服务端V1.21</source>
        <translation>Lumora Campus Server V1.21</translation>
    </message>
    <message>
        <source>正在打包，请等待它结束</source>
        <translation>Packing is under way; please wait for it to end</translation>
    </message>
    <message>
        <source>无法打包这个文件夹：%1</source>
        <translation>Cannot pack this folder: %1</translation>
    </message>
    <message>
        <source>打包已取消</source>
        <translation>Packing cancelled</translation>
    </message>
    <message>
        <source>已添加 %1 名学生。</source>
        <translation>%1 students added.</translation>
    </message>
    <message>
        <source>%1 个重名已剔除。</source>
        <translation> %1 repeated names dropped.</translation>
    </message>
    <message>
        <source>以下 %1 行没有添加，留在上面的框中，请修改后再点“添加”：</source>
        <translation>These %1 lines were not added and stay in the box above; correct them and press &quot;Add&quot; again:</translation>
    </message>
    <message>
        <source>无法打开数据库 %1：%2</source>
        <translation>Cannot open the database %1: %2</translation>
    </message>
    <message>
        <source>无法在端口 %1 上监听：%2</source>
        <translation>Cannot listen on port %1: %2</translation>
    </message>
    <message>
        <source>这个端口已被另一个程序占用（也许是另一个服务端）。可在“服务器设置”中换一个端口，下次启动时生效。</source>
        <translation>Another program (perhaps another server) uses this port. Choose another port under &quot;Server settings&quot;; it takes effect at the next start.</translation>
    </message>
    <message>
        <source>未在监听：%1</source>
        <translation>Not listening: %1</translation>
    </message>
    <message>
        <source>（没有网络地址，只有本机能连接）</source>
        <translation>(no network address; only this machine can connect)</translation>
    </message>
    <message>
        <source>本机地址：%1    端口：%2</source>
        <translation>Addresses: %1    Port: %2</translation>
    </message>
    <message>
        <source>无法写入自启动项</source>
        <translation>Cannot write the autostart entry</translation>
    </message>
    <message>
        <source>无法删除自启动项</source>
        <translation>Cannot delete the autostart entry</translation>
    </message>
    <message>
        <source>学生组根目录不存在：</source>
        <translation>The student-group root does not exist: </translation>
    </message>
    <message>
        <source>课堂资源目录不存在：</source>
        <translation>The class-resources folder does not exist: </translation>
    </message>
    <message>
        <source>课程表已暂停：所有班级都可以登录。</source>
        <translation>The time table is paused: every class may log in.</translation>
    </message>
    <message>
        <source>当前班级：*
现在所有班级都可以登录。</source>
        <translation>Current class: *
Every class may log in now.</translation>
    </message>
    <message>
        <source>当前班级：无
现在没有哪个班级可以登录。</source>
        <translation>Current class: none
No class may log in now.</translation>
    </message>
    <message>
        <source>当前班级：%1
现在只有这些班级可以登录。</source>
        <translation>Current class: %1
Only these classes may log in now.</translation>
    </message>
    <message>
        <source>当前班级：%1
现在只有这个班级可以登录。</source>
        <translation>Current class: %1
Only this class may log in now.</translation>
    </message>
    <message>
        <source>初始密码不能为空</source>
        <translation>The initial password cannot be empty</translation>
    </message>
    <message>
        <source>初始密码不能包含空格或控制字符</source>
        <translation>The initial password cannot contain spaces or control characters</translation>
    </message>
    <message>
        <source>端口必须是 1 到 65535 之间的数字</source>
        <translation>The port must be a number from 1 to 65535</translation>
    </message>
    <message>
        <source>打赏图片地址必须以 http:// 或 https:// 开头</source>
        <translation>The tip picture address must begin with http:// or https://</translation>
    </message>
    <message>
        <source>端口已改为 %1，下次启动服务端时生效。</source>
        <translation>The port is now %1; it takes effect at the next start of the server.</translation>
    </message>
    <message>
        <source>班级名称“%1”%2</source>
        <translation>The class name &quot;%1&quot; %2</translation>
    </message>
    <message>
        <source>确定要删除班级“%1”吗？</source>
        <translation>Delete the class &quot;%1&quot;? </translation>
    </message>
    <message>
        <source>这个班级没有学生。</source>
        <translation>The class has no students.</translation>
    </message>
    <message>
        <source>这个班级有 %1 名学生；他们的账号和文件夹会保留，但不再列在任何班级下。</source>
        <translation>It has %1 students; their accounts and folders are kept but no longer listed under any class.</translation>
    </message>
    <message>
        <source>学生 %1 已不存在</source>
        <translation>The student %1 no longer exists</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>登陆ID</source>
        <translation>Login ID</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>初始密码</source>
        <translation>initial password</translation>
    </message>
    <message>
        <source>已修改</source>
        <translation>changed</translation>
    </message>
    <message>
        <source>星期</source>
        <translation>Weekday</translation>
    </message>
    <message>
        <source>星期一</source>
        <translation>Monday</translation>
    </message>
    <message>
        <source>星期二</source>
        <translation>Tuesday</translation>
    </message>
    <message>
        <source>星期三</source>
        <translation>Wednesday</translation>
    </message>
    <message>
        <source>星期四</source>
        <translation>Thursday</translation>
    </message>
    <message>
        <source>星期五</source>
        <translation>Friday</translation>
    </message>
    <message>
        <source>“%1”：%2</source>
        <translation>&quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>课堂</source>
        <translation>Lesson</translation>
    </message>
    <message>
        <source>按课程表</source>
        <translation>As the time table says</translation>
    </message>
    <message>
        <source>班级：</source>
        <translation>Class:</translation>
    </message>
    <message>
        <source>现在没有班级上课，请选择班级。</source>
        <translation>No class has a lesson now; choose a class.</translation>
    </message>
    <message>
        <source>现在可以登录的班级有：%1。请选择班级。</source>
        <translation>The classes that may log in now are %1. Choose a class.</translation>
    </message>
    <message>
        <source>服务端超过 2 分钟没有运行，登录记录已过时。</source>
        <translation>The server has not run for more than 2 minutes; the logins shown are stale.</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>筛选（地址、班级、姓名、结果）</source>
        <translation>Filter (address, class, name, result)</translation>
    </message>
    <message>
        <source>导出 CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>命令日志</source>
        <translation>Commands</translation>
    </message>
    <message>
        <source>登录记录</source>
        <translation>Logins</translation>
    </message>
    <message>
        <source>确定要把这 %1 名学生（%2）的密码重置为初始密码吗？</source>
        <translation>Reset the passwords of these %1 students (%2) to the initial password?</translation>
    </message>
    <message>
        <source>未登录</source>
        <translation>not logged in</translation>
    </message>
    <message>
        <source>已登录（过时）</source>
        <translation>logged in (stale)</translation>
    </message>
    <message>
        <source>已登录</source>
        <translation>logged in</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>登录时间</source>
        <translation>Logged in</translation>
    </message>
    <message>
        <source>最后活动</source>
        <translation>Last active</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>课程表已暂停：所有班级都可以登录</source>
        <translation>Time table paused: every class may log in</translation>
    </message>
    <message>
        <source>当前无课</source>
        <translation>No lesson now</translation>
    </message>
    <message>
        <source>当前上课：%1（至 %2）</source>
        <translation>Lesson now: %1 (until %2)</translation>
    </message>
    <message>
        <source>历史版本</source>
        <translation>History</translation>
    </message>
    <message>
        <source>上传被拒绝：服务器的磁盘快满了</source>
        <translation>Uploads refused: the server's disk is nearly full</translation>
    </message>
    <message>
        <source>用量</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>无限额</source>
        <translation>no quota</translation>
    </message>
    <message>
        <source>不能恢复%1：%2</source>
        <translation>Cannot restore %1: %2</translation>
    </message>
    <message>
        <source>已删除</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>已把%1（%2）恢复为%3</source>
        <translation>Restored %1 (%2) as %3</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>按路径查找</source>
        <translation>Find by path</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Operation</translation>
    </message>
    <message>
        <source>已移动</source>
        <translation>Moved</translation>
    </message>
    <message>
        <source>已覆盖</source>
        <translation>Saved over</translation>
    </message>
    <message>
        <source>请先选择一个版本</source>
        <translation>Choose a version first</translation>
    </message>
    <message>
        <source>路径</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>版本文件夹没有设置好（不能在学生文件夹或资源文件夹里）</source>
        <translation>The versions folder is not set up (it may not lie in the students' folder or the resources folder)</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>请选择班级。</source>
        <translation>Please choose a class.</translation>
    </message>
    <message>
        <source>正在复制，请稍候……</source>
        <translation>Copying, please wait…</translation>
    </message>
    <message>
        <source>学生</source>
        <translation>Student</translation>
    </message>
    <message>
        <source>分发文件</source>
        <translation>Hand out files</translation>
    </message>
    <message>
        <source>分发</source>
        <translation>Hand out</translation>
    </message>
    <message>
        <source>选择文件...</source>
        <translation>Choose file...</translation>
    </message>
    <message>
        <source>选择文件夹...</source>
        <translation>Choose folder...</translation>
    </message>
    <message>
        <source>不填：使用原来的名称</source>
        <translation>Empty: keep the original name</translation>
    </message>
    <message>
        <source>文件或文件夹：</source>
        <translation>File or folder:</translation>
    </message>
    <message>
        <source>在学生文件夹中的名称：</source>
        <translation>Name in the students' folders:</translation>
    </message>
    <message>
        <source>选择要分发的文件</source>
        <translation>Choose the file to hand out</translation>
    </message>
    <message>
        <source>选择要分发的文件夹</source>
        <translation>Choose the folder to hand out</translation>
    </message>
    <message>
        <source>请选择要分发的文件或文件夹。</source>
        <translation>Please choose the file or folder to hand out.</translation>
    </message>
    <message>
        <source>收取作业</source>
        <translation>Collect work</translation>
    </message>
    <message>
        <source>收取</source>
        <translation>Collect</translation>
    </message>
    <message>
        <source>学生文件夹中的文件夹名，例如：作业</source>
        <translation>Folder name in the students' folders, e.g. Homework</translation>
    </message>
    <message>
        <source>可不填，例如：16:00（今天）或 2024-03-05 16:00</source>
        <translation>Optional, e.g. 16:00 (today) or 2024-03-05 16:00</translation>
    </message>
    <message>
        <source>另存为一个压缩包</source>
        <translation>Also save as one archive</translation>
    </message>
    <message>
        <source>打开收取文件夹</source>
        <translation>Open collection folder</translation>
    </message>
    <message>
        <source>文件夹：</source>
        <translation>Folder:</translation>
    </message>
    <message>
        <source>截止时间：</source>
        <translation>Deadline:</translation>
    </message>
    <message>
        <source>请填写要收取的文件夹名。</source>
        <translation>Please enter the name of the folder to collect.</translation>
    </message>
    <message>
        <source>收取到%1</source>
        <translation>Collected into %1</translation>
    </message>
    <message>
        <source>压缩包：%1</source>
        <translation>Archive: %1</translation>
    </message>
    <message>
        <source>发回批改</source>
        <translation>Return marked work</translation>
    </message>
    <message>
        <source>发回</source>
        <translation>Return</translation>
    </message>
    <message>
        <source>选择...</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>不填：“批改-”加收取的文件夹名</source>
        <translation>Empty: &quot;批改-&quot; and the collected folder's name</translation>
    </message>
    <message>
        <source>收取文件夹：</source>
        <translation>Collection folder:</translation>
    </message>
    <message>
        <source>选择批改好的收取文件夹</source>
        <translation>Choose the marked collection folder</translation>
    </message>
    <message>
        <source>请选择收取文件夹。</source>
        <translation>Please choose the collection folder.</translation>
    </message>
    <message>
        <source>分发文件...</source>
        <translation>Hand out files...</translation>
    </message>
    <message>
        <source>收取作业...</source>
        <translation>Collect work...</translation>
    </message>
    <message>
        <source>发回批改...</source>
        <translation>Return marked work...</translation>
    </message>
    <message>
        <source>登录卡片...</source>
        <translation>Login cards...</translation>
    </message>
    <message>
        <source>还没有自己密码的学生</source>
        <translation>Students without a password of their own</translation>
    </message>
    <message>
        <source>全班（都换新密码）</source>
        <translation>The whole class (a new password for everyone)</translation>
    </message>
    <message>
        <source>名单中选中的学生（补发）</source>
        <translation>The students selected in the roster (lost cards)</translation>
    </message>
    <message>
        <source>请先选择班级。</source>
        <translation>Choose a class first.</translation>
    </message>
    <message>
        <source>请先在名单中选择学生。</source>
        <translation>Select the students in the roster first.</translation>
    </message>
    <message>
        <source>班级“%1”的每个学生都会得到新密码，学生自己设置的密码将不能再用。继续吗？</source>
        <translation>Every student of the class &quot;%1&quot; gets a new password; the passwords students set themselves stop working. Go on?</translation>
    </message>
    <message>
        <source>登录卡片</source>
        <translation>Login cards</translation>
    </message>
    <message>
        <source>保存登录卡片</source>
        <translation>Save the login cards</translation>
    </message>
    <message>
        <source>登录卡片-%1.pdf</source>
        <translation>login-cards-%1.pdf</translation>
    </message>
    <message>
        <source>已生成 %1 张登录卡片，其中 %2 个新密码：%3</source>
        <translation>%1 login cards made, %2 of them with a new password: %3</translation>
    </message>
    <message>
        <source>无法打开卡片，请用 PDF 阅读器打开“%1”。</source>
        <translation>Cannot open the cards; open &quot;%1&quot; with a PDF reader.</translation>
    </message>
    <message>
        <source>还有 %1 个学生已登录，退出后他们的网盘会断开。确定退出吗？</source>
        <translation>%1 students are still logged in; their drives disconnect when the server ends. Exit anyway?</translation>
    </message>
    <message>
        <source>已登录 %1 人，共 %2 人</source>
        <translation>%1 of %2 logged in</translation>
    </message>
    <message>
        <source>学生们有的文件夹</source>
        <translation>Folders the students have</translation>
    </message>
</context>
<context>
    <name>Lessons</name>
    <message>
        <source>%1后面要写一个值</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>未知参数：%1</source>
        <translation>Unknown option: %1</translation>
    </message>
    <message>
        <source>班级%1没有学生</source>
        <translation>The class %1 has no students</translation>
    </message>
    <message>
        <source>%1不存在，或不是文件或文件夹</source>
        <translation>%1 does not exist or is not a file or folder</translation>
    </message>
    <message>
        <source>%1在学生文件夹或资源文件夹中，或包含学生文件夹：学生会看到它</source>
        <translation>%1 is inside the student folder or the resources folder, or holds the student folder: students would see it</translation>
    </message>
    <message>
        <source>名称%1不能使用：不能为空、“.”或“..”，不能包含“/”、“\”或控制字符</source>
        <translation>The name %1 cannot be used: it must not be empty, “.” or “..”, nor contain “/”, “\” or control characters</translation>
    </message>
    <message>
        <source>学生文件夹%1没有设置或不存在（settings set root）</source>
        <translation>The student folder %1 is not set or does not exist (settings set root)</translation>
    </message>
    <message>
        <source>%1中没有这个班级学生的文件夹</source>
        <translation>%1 holds no folder of a student of this class</translation>
    </message>
    <message>
        <source>无法创建%1：%2</source>
        <translation>Cannot create %1: %2</translation>
    </message>
    <message>
        <source>姓名</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>已交</source>
        <translation>Handed in</translation>
    </message>
    <message>
        <source>文件数</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>字节数</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>最后修改</source>
        <translation>Last change</translation>
    </message>
    <message>
        <source>迟交</source>
        <translation>Late</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>是</source>
        <translation>yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>no</translation>
    </message>
    <message>
        <source>未交</source>
        <translation>missing</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>空文件夹</source>
        <translation>empty folder</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>没有学生有文件夹%1；学生们还没有任何文件夹</source>
        <translation>No student has a folder %1; the students have no folders yet</translation>
    </message>
    <message>
        <source>没有学生有文件夹%1。学生们有的文件夹：%2</source>
        <translation>No student has a folder %1. Folders the students have: %2</translation>
    </message>
    <message>
        <source>复制不完整</source>
        <translation>copy incomplete</translation>
    </message>
    <message>
        <source>未收取（磁盘已满）</source>
        <translation>not collected (disk full)</translation>
    </message>
    <message>
        <source>收取未完成</source>
        <translation>collection not finished</translation>
    </message>
    <message>
        <source>会超出这名学生的配额</source>
        <translation>it would take this student over the quota</translation>
    </message>
    <message>
        <source>%1不是完成的收取：没有 summary.csv，或收取未完成（名称以“-未完成”结尾），或仍在进行</source>
        <translation>%1 is not a finished collection: it has no summary.csv, it did not finish (its name ends in “-未完成”), or it is still being made</translation>
    </message>
    <message>
        <source>没有班级%1</source>
        <translation>There is no class %1</translation>
    </message>
    <message>
        <source>参数个数不对</source>
        <translation>Wrong number of arguments</translation>
    </message>
    <message>
        <source>未能复制给%1：%2</source>
        <translation>Could not copy to %1: %2</translation>
    </message>
    <message>
        <source>（收取中没有这名学生的文件夹）</source>
        <translation>(no folder of this student in the collection)</translation>
    </message>
    <message>
        <source>注意：%1不是这个班级的学生，没有退回。</source>
        <translation>Note: %1 is not a student of this class and got nothing back.</translation>
    </message>
    <message>
        <source>共 %1 名学生，已复制给 %2 名。</source>
        <translation>%1 students, copied to %2.</translation>
    </message>
    <message>
        <source>截止时间要写成 &quot;YYYY-MM-DD HH:MM&quot; 或今天的 &quot;HH:MM&quot;，例如 &quot;2024-03-05 16:00&quot;、&quot;16:00&quot;：%1</source>
        <translation>Write the deadline as &quot;YYYY-MM-DD HH:MM&quot; or as &quot;HH:MM&quot; for today, for example &quot;2024-03-05 16:00&quot; or &quot;16:00&quot;: %1</translation>
    </message>
    <message>
        <source>收取到%1</source>
        <translation>Collected into %1</translation>
    </message>
    <message>
        <source>共 %1 名学生，%2 名已交。</source>
        <translation>%1 students, %2 handed in.</translation>
    </message>
    <message>
        <source>未能收取%1的%2</source>
        <translation>Could not collect from %1: %2</translation>
    </message>
    <message>
        <source>未能收取%1：磁盘已满</source>
        <translation>Could not collect from %1: the disk is full</translation>
    </message>
    <message>
        <source>无法写入 summary.csv：%1</source>
        <translation>Cannot write summary.csv: %1</translation>
    </message>
    <message>
        <source>压缩包：%1</source>
        <translation>Archive: %1</translation>
    </message>
    <message>
        <source>无法写入压缩包：%1</source>
        <translation>Cannot write the archive: %1</translation>
    </message>
    <message>
        <source>这次收取不完整，见%1。</source>
        <translation>This collection is incomplete, see %1.</translation>
    </message>
    <message>
        <source>      handout 班级 来源 [--as 名称]
      collect 班级 文件夹 [--to 文件夹] [--deadline &quot;YYYY-MM-DD HH:MM&quot;|HH:MM] [--zip]
      return 班级 收取文件夹 [--as 名称]
</source>
        <translation>      handout CLASS SOURCE [--as NAME]
      collect CLASS FOLDER [--to DIR] [--deadline &quot;YYYY-MM-DD HH:MM&quot;|HH:MM] [--zip]
      return CLASS COLLECTION_DIR [--as NAME]
</translation>
    </message>
</context>
<context>
    <name>Names</name>
    <message>
        <source>不能包含“,”“;”“，”“、”“；”（时间表用它们分隔几个班级）</source>
        <translation>cannot contain &quot;,&quot; &quot;;&quot; &quot;，&quot; &quot;、&quot; &quot;；&quot; (the time table separates several classes with them)</translation>
    </message>
    <message>
        <source>不能是“.”或“..”</source>
        <translation>cannot be &quot;.&quot; or &quot;..&quot;</translation>
    </message>
    <message>
        <source>不能包含“/”或“\”</source>
        <translation>cannot contain &quot;/&quot; or &quot;\&quot;</translation>
    </message>
    <message>
        <source>不能包含制表符等控制字符</source>
        <translation>cannot contain a tab or another control character</translation>
    </message>
    <message>
        <source>不能包含空格（登录时空格用来分隔班级、名字和密码）</source>
        <translation>cannot contain a space (spaces separate class, name and password when logging in)</translation>
    </message>
    <message>
        <source>不能包含半角括号“(”“)”，可以用全角括号“（）”</source>
        <translation>cannot contain the brackets &quot;(&quot; &quot;)&quot;; use the full-width brackets &quot;（）&quot;</translation>
    </message>
    <message>
        <source>名字太长</source>
        <translation>is too long</translation>
    </message>
    <message>
        <source>不能用作文件夹名</source>
        <translation>cannot be used as a folder name</translation>
    </message>
</context>
<context>
    <name>Passwords</name>
    <message>
        <source>密码至少要有 %1 个字符</source>
        <translation>A password needs at least %1 characters</translation>
    </message>
    <message>
        <source>密码不能包含换行符</source>
        <translation>A password cannot contain line breaks</translation>
    </message>
    <message>
        <source>新密码不能是初始密码</source>
        <translation>The new password cannot be the initial password</translation>
    </message>
    <message>
        <source>初始密码不能为空</source>
        <translation>The initial password cannot be empty</translation>
    </message>
    <message>
        <source>初始密码不能包含空格或控制字符</source>
        <translation>The initial password cannot contain spaces or control characters</translation>
    </message>
</context>
</TS>
