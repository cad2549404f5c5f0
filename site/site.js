// search box
