<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AdminCli</name>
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
        <source>用法：
  zavuserver-headless [--db 文件] [--root 文件夹] [--public 文件夹] [--port 端口]
                      [--bind 地址] [--pause-timetable]
      运行服务端（没有窗口）。没有 --root/--public 时用数据库中保存的文件夹，
      没有 --port 时用保存的端口（默认 18783）。
  zavuserver-headless [--db 文件] 命令 ...
      class list | class add 班级 | class delete 班级
      student list 班级 | student add 班级 名单文件（每行一个名字，- 为标准输入）
      student delete 班级 名字 | student reset-password 班级 名字
      timetable list | timetable add 星期(1-7) 开始 结束 班级
      timetable delete 编号 | timetable pause on|off
      settings show | settings set root|public|initial-password|port 值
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
      timetable list | timetable add WEEKDAY(1-7) BEGIN END CLASS
      timetable delete NUMBER | timetable pause on|off
      settings show | settings set root|public|initial-password|port VALUE
  The database is $XDG_DATA_HOME/zavudisk/zavuDisk.db (~/.local/share/zavudisk/) unless --db is given.
</translation>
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
        <translation>No students' folder is set yet: run settings set root FOLDER first, or give --root</translation>
    </message>
</context>
<context>
    <name>Client</name>
    <message>
        <source>%1 个文件等待上传</source>
        <translation>%1 files waiting to be uploaded</translation>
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
        <translation>Made by the zavuDisk team. Thank you for using it.</translation>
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
        <translation>Enter the server's IP address; separate several with |.</translation>
    </message>
    <message>
        <source>服务器IP地址：</source>
        <translation>Server IP address:</translation>
    </message>
    <message>
        <source>安装驱动时发生未知错误</source>
        <translation>An unknown error occurred while installing the driver</translation>
    </message>
</context>
</TS>
