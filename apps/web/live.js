// Keeps a machine page in step with the server's reader; without it the
// page is still true for the moment it was served.
(function(){
const b=document.body,m=+b.dataset.machine,p=+b.dataset.page,lvl=b.dataset.level;
const cur=document.getElementById("current");
function notCurrent(){cur.dataset.current="no";cur.className="state-notcurrent";cur.textContent=cur.dataset.textNo;}
function show(s){
  const ms=s.machines[m-1];
  if(!ms||ms.d!==b.dataset.designation||String(s.level)!==lvl){location.reload();return;}
  const w=ms.w[p-1];
  document.querySelectorAll("li[data-line]").forEach(function(li){
    const i=+li.dataset.line,st=(w===null)?"unknown":(((w>>>(i-1))&1)?"on":"off");
    if(li.dataset.state!==st){li.dataset.state=st;li.querySelector(".sw").textContent=b.dataset["text"+st];}
  });
  if(w!==null){cur.dataset.current="yes";cur.className="state-current";cur.textContent=cur.dataset.textYes;}else notCurrent();
  document.getElementById("time").textContent=s.time;
}
function connect(){
  const ws=new WebSocket((location.protocol==="https:"?"wss://":"ws://")+location.host+"/live");
  ws.onmessage=function(e){show(JSON.parse(e.data));};
  ws.onclose=function(){notCurrent();setTimeout(connect,1000);};
}
connect();
})();
