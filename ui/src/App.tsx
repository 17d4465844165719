export default function App() {
  return <div className="h-screen bg-zinc-950 text-zinc-100">Kelvane Music Player</div>;
}
