# On a Windows machine with the Edge WebView2 Runtime: Kesa.exe (a win-dev build, against the
# demo site at https://kesa.localhost:8443) shows its window, loads the site, its title bar's
# buttons work, a link to another site goes to the browser, not into the window, a download
# link saves its file and leaves the page, the site's own 404 page stays, a killed renderer
# brings the page back, a game's full-screen button fills the screen, and Ctrl+wheel zooms the
# site, never the title bar. The demo build trusts the demo site's certificate on its host itself.
# Needs an administrator (hosts file): a CI runner, not a desktop.
param([Parameter(Mandatory)] [string] $Kesa)
$ErrorActionPreference = 'Stop'
Add-Type -AssemblyName UIAutomationClient, UIAutomationTypes, System.Windows.Forms
Add-Type -Namespace Native -Name User32 -MemberDefinition @'
[DllImport("user32.dll")] public static extern bool IsZoomed(System.IntPtr hwnd);
[DllImport("user32.dll")] public static extern bool IsIconic(System.IntPtr hwnd);
[DllImport("user32.dll")] public static extern bool ShowWindow(System.IntPtr hwnd, int command);
[DllImport("user32.dll")] public static extern bool GetWindowRect(System.IntPtr hwnd, out RECT rect);
[DllImport("user32.dll")] public static extern bool SetCursorPos(int x, int y);
[DllImport("user32.dll")] public static extern void keybd_event(byte key, byte scan, uint flags, System.UIntPtr extra);
[DllImport("user32.dll")] public static extern void mouse_event(uint flags, int dx, int dy, uint data, System.UIntPtr extra);
[System.Runtime.InteropServices.StructLayout(System.Runtime.InteropServices.LayoutKind.Sequential)]
public struct RECT { public int Left, Top, Right, Bottom; }
'@

function Wait-For([scriptblock] $Condition, [string] $What, [int] $Seconds = 60) {
  $deadline = (Get-Date).AddSeconds($Seconds)
  while ((Get-Date) -lt $deadline) {
    if (& $Condition) { return }
    Start-Sleep -Milliseconds 200
  }
  throw "timed out waiting for: $What"
}

# The demo site's hosts on loopback.
Add-Content "$env:WINDIR\System32\drivers\etc\hosts" "`n127.0.0.1 kesa.localhost www.kesa.localhost example.localhost"
$state = Join-Path $env:RUNNER_TEMP 'demo-site'
$site = Start-Process python -ArgumentList 'site/server.py', '--port', '8443', '--cert', '.demo/cert.pem',
  '--key', '.demo/key.pem', '--state', $state -PassThru -NoNewWindow
Wait-For { Test-Path "$state/ready.json" } 'the demo site'

# A data folder of its own, so the log is this run's only.
$env:LOCALAPPDATA = Join-Path $env:RUNNER_TEMP 'appdata'
New-Item -ItemType Directory -Force $env:LOCALAPPDATA | Out-Null
$log = Join-Path $env:LOCALAPPDATA 'localhost.kesa.desktop/kesa.log'
function Log-Has([string] $Line) { (Test-Path $log) -and (Select-String -Path $log -SimpleMatch $Line -Quiet) }

$app = Start-Process $Kesa -PassThru
try {
  Wait-For { Log-Has 'window shown' } 'the window'
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/' } 'the site loaded'
  Wait-For { Log-Has 'bar loaded' } 'the title bar loaded'

  $root = [System.Windows.Automation.AutomationElement]::RootElement
  $window = $null
  Wait-For {
    $script:window = $root.FindFirst('Children', (New-Object System.Windows.Automation.PropertyCondition(
      [System.Windows.Automation.AutomationElement]::NameProperty, 'Kesa')))
    $null -ne $script:window
  } 'a window titled Kesa'
  $hwnd = [System.IntPtr]$window.Current.NativeWindowHandle

  function Press([string] $Name) {
    $button = $null
    Wait-For {
      $script:button = $window.FindFirst('Descendants', (New-Object System.Windows.Automation.PropertyCondition(
        [System.Windows.Automation.AutomationElement]::NameProperty, $Name)))
      $null -ne $script:button
    } "the $Name button"
    $script:button.GetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern).Invoke()
  }

  Press 'Maximize'
  Wait-For { [Native.User32]::IsZoomed($hwnd) } 'the window maximised by its title bar'
  Press 'Restore'
  Wait-For { -not [Native.User32]::IsZoomed($hwnd) } 'the window restored by its title bar'
  Press 'Minimize'
  Wait-For { [Native.User32]::IsIconic($hwnd) } 'the window minimised by its title bar'
  [Native.User32]::ShowWindow($hwnd, 9) | Out-Null
  Wait-For { -not [Native.User32]::IsIconic($hwnd) } 'the window back'

  # The strip: a press and a move drag the window from where the button went down; a double
  # click maximises and restores. The bar answers only through its own web messages.
  function Window-Rect { $r = New-Object Native.User32+RECT; [Native.User32]::GetWindowRect($hwnd, [ref]$r) | Out-Null; $r }
  function Click-Strip([int] $Count) {
    $r = Window-Rect
    [Native.User32]::SetCursorPos($r.Left + 400, $r.Top + 18) | Out-Null
    for ($i = 0; $i -lt $Count; $i++) {
      [Native.User32]::mouse_event(2, 0, 0, 0, [System.UIntPtr]::Zero)
      [Native.User32]::mouse_event(4, 0, 0, 0, [System.UIntPtr]::Zero)
    }
  }
  $before = Window-Rect
  [Native.User32]::SetCursorPos($before.Left + 400, $before.Top + 18) | Out-Null
  [Native.User32]::mouse_event(2, 0, 0, 0, [System.UIntPtr]::Zero)
  for ($step = 1; $step -le 10; $step++) {
    Start-Sleep -Milliseconds 30
    [Native.User32]::SetCursorPos($before.Left + 400 + 12 * $step, $before.Top + 18 + 6 * $step) | Out-Null
  }
  [Native.User32]::mouse_event(4, 0, 0, 0, [System.UIntPtr]::Zero)
  Wait-For { $r = Window-Rect; $r.Left -eq $before.Left + 120 -and $r.Top -eq $before.Top + 60 } 'the window dragged by its strip'
  Click-Strip 2
  Wait-For { [Native.User32]::IsZoomed($hwnd) } 'the window maximised by a double click on its strip'
  Click-Strip 2
  Wait-For { -not [Native.User32]::IsZoomed($hwnd) } 'the window restored by a double click on its strip'

  # A link to another host: into the browser, never into the window.
  # A second start with a deep link hands it to the running copy.
  Start-Process $Kesa -ArgumentList 'kesa://open/links' -Wait
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/links' } 'the links page'
  Press 'Visit the forum'
  Wait-For {
    Get-CimInstance Win32_Process | Where-Object { $_.CommandLine -like '*example.localhost/forum*' -and $_.ProcessId -ne $app.Id }
  } 'the browser opened on the forum'
  if (Log-Has 'loaded https://example.localhost') { throw 'the foreign page loaded inside Kesa' }

  # A download link: the file is saved, the page stays, no failure page replaces it.
  $saved = Join-Path ([Environment]::GetFolderPath('UserProfile')) 'Downloads\kesa-check.dat'
  Remove-Item $saved -ErrorAction SilentlyContinue
  Start-Process $Kesa -ArgumentList 'kesa://open/window/downloads?name=kesa-check.dat' -Wait
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/window/downloads' } 'the downloads page'
  Press 'Save kesa-check.dat'
  Wait-For { Test-Path $saved } 'the file saved to Downloads'
  if (Log-Has 'failed.html') { throw 'a download link was replaced by a failure page' }

  # The site's own 404 page is shown as the site sent it.
  Start-Process $Kesa -ArgumentList 'kesa://open/no-such-page' -Wait
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/no-such-page' } "the site's 404 page"
  if (Log-Has 'failed.html') { throw "the site's 404 page was replaced" }

  # The renderers killed: the site's page comes back by itself.
  Get-CimInstance Win32_Process -Filter "Name = 'msedgewebview2.exe'" |
    Where-Object { $_.CommandLine -like '*--type=renderer*' } |
    ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }
  Wait-For { Log-Has 'site web process crashed: loading its page again' } 'the site reloaded after its renderer died'
  # What the site's pages ask beside navigations. The demo site records each page's reports.
  $requests = "$state/requests.jsonl"
  function Site-Saw([string] $Text) { (Test-Path $requests) -and (Select-String -Path $requests -SimpleMatch $Text -Quiet) }
  function Browser-On([string] $Text) {
    Get-CimInstance Win32_Process | Where-Object { $_.CommandLine -like "*$Text*" -and $_.ProcessId -ne $app.Id }
  }

  # window.open without the user's action opens nothing, anywhere.
  Start-Process $Kesa -ArgumentList 'kesa://open/window/unasked' -Wait
  Wait-For { Site-Saw 'unasked=tried' } 'the page that opens windows by itself'
  if (Browser-On 'example.localhost/unasked') { throw 'a window opened without the user asking' }

  # A notification asked on the window's own question, and shown as Kesa's.
  Start-Process $Kesa -ArgumentList 'kesa://open/window/notify' -Wait
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/window/notify' } 'the notification page'
  Press 'Turn on notifications'
  Press 'Allow'
  Wait-For { Site-Saw 'asked=granted' } 'the page told it may notify'
  Wait-For { Site-Saw 'shown=1' } 'the notification shown'
  $kept = Join-Path $env:LOCALAPPDATA 'localhost.kesa.desktop/notifications.json'
  if ((Get-Content $kept -Raw) -notmatch '"allowed":\s*true') { throw 'the answer was not kept' }
  # Windows shows it as a toast of Kesa's (its name and icon); a click on it is the user's.

  # A card's button on a page with a "Leave site?" handler: the press reaches the app and no
  # dialog comes (the request is no navigation).
  Start-Process $Kesa -ArgumentList 'kesa://open/window/leave' -Wait
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/window/leave' } 'the page that asks before leaving'
  Press 'Sign in'
  Press 'Cancel'
  Wait-For {
    $null -eq $window.FindFirst('Descendants', (New-Object System.Windows.Automation.PropertyCondition(
      [System.Windows.Automation.AutomationElement]::NameProperty, 'Cancel')))
  } 'the card gone at its Cancel'
  if (Site-Saw 'beforeunload=1') { throw 'the card''s button ran the page''s beforeunload' }

  # A game's own full-screen button fills the screen with the page, the title bar gone, and
  # F11 brings the window back.
  Start-Process $Kesa -ArgumentList 'kesa://open/window/full' -Wait
  Wait-For { Log-Has 'loaded https://kesa.localhost:8443/window/full' } 'the full-screen game'
  $before = Window-Rect
  Press 'Play full screen'
  Wait-For { Site-Saw 'full=on' } 'the game in full screen'
  Wait-For {
    $r = Window-Rect
    $screen = [System.Windows.Forms.Screen]::FromHandle($hwnd).Bounds
    $r.Left -eq $screen.Left -and $r.Top -eq $screen.Top -and $r.Right -eq $screen.Right -and $r.Bottom -eq $screen.Bottom
  } 'the window filling the screen'
  if ($null -ne $window.FindFirst('Descendants', (New-Object System.Windows.Automation.PropertyCondition(
      [System.Windows.Automation.AutomationElement]::NameProperty, 'Minimize')))) { throw 'the title bar stayed on screen' }
  [Native.User32]::keybd_event(0x7A, 0, 0, [System.UIntPtr]::Zero)
  [Native.User32]::keybd_event(0x7A, 0, 2, [System.UIntPtr]::Zero)
  Wait-For { Site-Saw 'full=off' } 'the game out of full screen'
  Wait-For { $r = Window-Rect; $r.Right - $r.Left -eq $before.Right - $before.Left } 'the window its size again'

  # Ctrl+wheel over the title bar zooms nothing, over the site it zooms the site: once the site
  # has zoomed, the bar's buttons are still where they were.
  function Find([string] $Name) {
    $window.FindFirst('Descendants', (New-Object System.Windows.Automation.PropertyCondition(
      [System.Windows.Automation.AutomationElement]::NameProperty, $Name)))
  }
  function Ctrl-Wheel([int] $X, [int] $Y) {
    [Native.User32]::SetCursorPos($X, $Y) | Out-Null
    [Native.User32]::keybd_event(0x11, 0, 0, [System.UIntPtr]::Zero)
    foreach ($notch in 1..3) { [Native.User32]::mouse_event(0x0800, 0, 0, 120, [System.UIntPtr]::Zero) }
    [Native.User32]::keybd_event(0x11, 0, 2, [System.UIntPtr]::Zero)
  }
  $bar = (Find 'Minimize').Current.BoundingRectangle
  $game = (Find 'Play full screen').Current.BoundingRectangle
  $r = Window-Rect
  Ctrl-Wheel ($r.Left + 400) ($r.Top + 18)
  Ctrl-Wheel ($r.Left + 400) ($r.Top + 300)
  Wait-For { (Find 'Play full screen').Current.BoundingRectangle -ne $game } 'the site zoomed by Ctrl+wheel'
  if ((Find 'Minimize').Current.BoundingRectangle -ne $bar) { throw 'the title bar zoomed' }

  Press 'Close'
  Wait-For { $app.HasExited } 'Kesa to end'
  if ($app.ExitCode -ne 0) { throw "Kesa ended with $($app.ExitCode)" }
} finally {
  if (-not $app.HasExited) { Stop-Process -Id $app.Id }
  Stop-Process -Id $site.Id -ErrorAction SilentlyContinue
  Get-Content $log -ErrorAction SilentlyContinue
}
