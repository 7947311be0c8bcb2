# fish completion for fracticon: its options, their values, and file names after --record.
# Installed as share/fish/vendor_completions.d/fracticon.fish.
complete -c fracticon -f
complete -c fracticon -s h -l help -d 'Show the options and exit'
complete -c fracticon -s v -l version -d 'Show the version and exit'
complete -c fracticon -l terminal -d 'Draw the animation in this terminal'
complete -c fracticon -l colors -x -a '24bit 256 16 8' -d 'Colours the terminal shows'
complete -c fracticon -l tray -d 'The tray icon only, no window at start'
complete -c fracticon -l no-tray -d 'The window icon only, no tray icon'
complete -c fracticon -l fps -x -a '1 2 4 5 10 15 20 30 60' -d 'Frames per second of the live views'
complete -c fracticon -l tray-fps -x -a '1 2 4 5 10 15 20' -d 'Frames per second of the tray icon'
complete -c fracticon -l record -r -F -a '-' -d 'Write the animation to a file (.rgba, .gif, %d.png)'
complete -c fracticon -l frames -x -d 'With --record: how many frames'
complete -c fracticon -l seconds -x -d 'With --record: how long, in seconds'
complete -c fracticon -l start-tick -x -d 'With --record: the clock of the first frame, in ms'
complete -c fracticon -l background -x -a '000000 ffffff' -d 'With --record to a GIF: the colour under the frames'
complete -c fracticon -l autostart -x -a 'on off' -d 'Start the tray icon at login, or not'
