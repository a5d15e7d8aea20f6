// Search in the help page: lists and marks the sections that hold the word typed into the
// search box. Both language pages share it; the section titles come from the page itself.
(function () {
  var box = document.getElementById('search-box');
  function run() {
    var word = box.value.trim().toLowerCase();
    var list = document.getElementById('search-results');
    list.innerHTML = '';
    document.querySelectorAll('section').forEach(function (s) { s.classList.remove('hit'); });
    if (!word) { document.getElementById('search-none').hidden = true; return; }
    var found = 0;
    document.querySelectorAll('section').forEach(function (s) {
      if (s.id === 'search' || s.id === 'index') return;
      if (s.textContent.toLowerCase().indexOf(word) < 0) return;
      s.classList.add('hit');
      var item = document.createElement('li');
      var link = document.createElement('a');
      link.href = '#' + s.id;
      link.textContent = s.querySelector('h2').textContent;
      item.appendChild(link);
      list.appendChild(item);
      found++;
    });
    document.getElementById('search-none').hidden = found > 0;
  }
  document.getElementById('search-button').addEventListener('click', run);
  box.addEventListener('keydown', function (e) { if (e.key === 'Enter') run(); });
  if (location.hash === '#search') box.focus();
})();
