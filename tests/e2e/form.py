"""What the main window must look like, as the suite checks it."""

# Client area: the form's outer size (857x521) less a classic fixed frame of
# 3 pixels each side, a 19-pixel caption and a 19-pixel menu row.
CLIENT_SIZE = (851, 477)

# Shown units: name -> (left, top, width, height) in the client area.
UNITS = {
    "从列表中删除选中项按钮": (384, 344, 128, 24),
    "清空播放列表按钮": (384, 304, 80, 24),
    "透明标签3": (8, 8, 336, 40),
    "退出按钮": (712, 64, 96, 24),
    "透明标签2": (24, 208, 80, 16),
    "透明标签1": (136, 88, 600, 56),
    "进度条1": (392, 216, 440, 24),
    "标签3": (24, 88, 120, 24),
    "列表框1": (24, 232, 344, 152),
    "标签1": (24, 120, 80, 24),
    "滑块条1": (16, 152, 808, 32),
    "暂停按钮": (80, 56, 56, 24),
    "停止按钮": (136, 56, 56, 24),
    "播放按钮": (24, 56, 56, 24),
}

# Units that show a text, with the text they start with.
TEXTS = {
    "从列表中删除选中项按钮": "从列表中删除选中项",
    "清空播放列表按钮": "清空播放列表",
    "透明标签3": "欢迎使用Velquora播放器",
    "退出按钮": "退出程序",
    "透明标签2": "播放列表",
    "透明标签1": "您尚未选择文件！",
    "标签3": "正在播放：",
    "标签1": "调节音量",
    "暂停按钮": "暂停",
    "停止按钮": "停止",
    "播放按钮": "播放",
}

# The menu bar's items in order, and what each menu holds.
MENU_BAR = ["文件", "其他"]
MENU = {"文件": ["打开"], "其他": ["关于我们"], "关于我们": ["访问官方网站", "访问官方论坛"]}

FILTERS = ["Velquora播放器支持的文件（*.mp3）", "Velquora播放器支持的文件（*.mid）", "所有文件"]

NOT_CHOSEN = "您尚未选择文件！"
